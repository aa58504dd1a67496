#!/usr/bin/env bash
# Builds the Debian package from this checkout into build/ (as
# build/tessimor_VERSION_ARCH.deb), the distribution's way: dpkg-buildpackage
# with debhelper's CMake support, the application alone. The build runs in a
# copy of the checkout's files under build/package/, so the source tree gets
# no build products, and what dpkg-buildpackage writes beside the tree it
# builds lands in build/package/ too.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
version=$(dpkg-parsechangelog -S Version)
work=build/package
tree="$work/tessimor-$version"
rm -rf "$work" build/tessimor_*.deb
mkdir -p "$tree"
# Tracked and new files, as they are now; not what .gitignore leaves out.
git ls-files -z --cached --others --exclude-standard |
  tar --null --files-from=- --ignore-failed-read -cf - | tar -xf - -C "$tree"
# debhelper gives the build a home of its own; a compiler cache in use (the
# CMAKE_<LANG>_COMPILER_LAUNCHER variables) keeps the cache it has outside it.
if [ "${CMAKE_CXX_COMPILER_LAUNCHER:-}" = ccache ]; then
  CCACHE_DIR=$(ccache --get-config cache_dir)
  export CCACHE_DIR
fi
# The source package too (a native one: the packaging lives with the code), so
# that lintian checks debian/ as well as what it builds.
(cd "$tree" && dpkg-buildpackage -us -uc -j2)
cp "$work"/tessimor_"$version"_*.deb build/
ls build/tessimor_"$version"_*.deb
