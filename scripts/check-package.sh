#!/usr/bin/env bash
# The distribution's checks on the package that scripts/package.sh built, then
# a real install on this machine: lintian; the desktop entry and the AppStream
# metainfo as shipped; apt installs it and the desktop database maps the
# tessimor: scheme to it; the installed tessimor passes the source install's
# smoke test under Xvfb and answers --help and --version; apt-get purge takes
# every file it installed away and leaves a user's data alone.
# Run as root, after scripts/test.sh (the smoke test's programs live in build/default).
set -euo pipefail
cd "$(dirname "$0")/.."

debs=(build/tessimor_*.deb)
if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then
  echo "check-package.sh: expected exactly one build/tessimor_*.deb (scripts/package.sh builds it)" >&2
  exit 1
fi
deb=${debs[0]}
work=build/package/check
rm -rf "$work"
mkdir -p "$work"

echo "== lintian"
# Each warning is fixed or overridden with its reason in debian/tessimor.lintian-overrides.
# The .changes names the source package and every binary one built with it.
lintian --fail-on error,warning --info --display-info build/package/tessimor_*.changes

echo "== desktop entry and AppStream metainfo, as shipped"
dpkg-deb -x "$deb" "$work/contents"
desktop-file-validate "$work/contents/usr/share/applications/ai.tessimor.Tessimor.desktop"
appstreamcli validate --no-net --explain "$work/contents/usr/share/metainfo/ai.tessimor.Tessimor.metainfo.xml"

echo "== install"
export DEBIAN_FRONTEND=noninteractive
if dpkg-query -W -f='${Status}' tessimor 2>/dev/null | grep -q "install ok installed"; then
  apt-get purge -y -qq tessimor
fi
apt-get install -y -qq "./$deb"
# desktop-file-utils' trigger, not a script of ours, registers the scheme.
grep -q '^x-scheme-handler/tessimor=.*ai\.tessimor\.Tessimor\.desktop' /usr/share/applications/mimeinfo.cache

echo "== the installed tessimor"
TESSIMOR_UNDER_TEST=/usr/bin/tessimor ctest --test-dir build/default --output-on-failure \
  -R '^(TessimorUnderXvfb\.WindowTrayAndSecondStart|TessimorCommandLine\.HelpVersionAndHandOver)$'

for exe in /proc/[0-9]*/exe; do
  case "$(readlink "$exe" 2>/dev/null)" in
    /usr/bin/tessimor*) echo "check-package.sh: still running: $(readlink "$exe") (${exe%/exe})" >&2; exit 1 ;;
  esac
done

echo "== purge"
dpkg-query -L tessimor >"$work/installed"
# A user's data, where Tessimor keeps it; nothing of the package may touch it.
home="$work/home"
data=("$home/.local/share/Tessimor/outbox.json" "$home/.local/share/TessimorMacBridge/state.json"
  "$home/.config/autostart/ai.tessimor.Tessimor.desktop")
for file in "${data[@]}"; do
  mkdir -p "$(dirname "$file")"
  echo kept >"$file"
done
HOME="$PWD/$home" apt-get purge -y -qq tessimor
left=()
while IFS= read -r path; do
  if [ -L "$path" ] || [ -f "$path" ]; then
    left+=("$path")
  elif [ -d "$path" ] && ! dpkg-query -S "$path" >/dev/null 2>&1; then
    left+=("$path/")  # a folder only this package had
  fi
done < <(grep -vx "/\." "$work/installed")
if [ ${#left[@]} -ne 0 ]; then
  printf 'check-package.sh: left after purge: %s\n' "${left[@]}" >&2
  exit 1
fi
for file in "${data[@]}"; do
  if [ "$(cat "$file" 2>/dev/null)" != kept ]; then
    echo "check-package.sh: the purge touched $file" >&2
    exit 1
  fi
done
echo "The package passes lintian and the desktop checks, installs, runs and purges cleanly."
