#!/usr/bin/env bash
# Installs the Debian 12 packages that Tessimor builds and tests with, and only
# those that are missing. Run as root (or with sudo available).
set -euo pipefail

packages=(
  # toolchain
  g++ cmake ninja-build pkg-config
  # the Debian package (scripts/package.sh) and its checks (scripts/check-package.sh)
  debhelper lintian desktop-file-utils appstream
  # core library
  nlohmann-json3-dev rapidjson-dev libsimdjson-dev liburiparser-dev libicu-dev libssl-dev uuid-dev
  # application layer: Qt, coroutines, HTTPS, the Secret Service
  qt6-base-dev qcoro-qt6-dev libcurl4-openssl-dev libsecret-1-dev
  # tests with real services: HTTPS fake cloud service, D-Bus session, keyring;
  # python3-dbusmock also stands in for hostnamed, the notification service and
  # KDE Connect's daemon
  libcpp-httplib-dev dbus gnome-keyring libsecret-tools python3-dbusmock
  # screens: their tests draw text into screenshots
  fonts-dejavu-core
  # the web console: Qt WebEngine and WebChannel; its tests run under Xvfb, and
  # the sign-in's browser hand-off goes through xdg-open and curl
  qt6-webengine-dev qt6-webchannel-dev libsqlite3-dev xvfb xauth xdg-utils curl
  # the application: its SVG icon, and a tray host for its tests under Xvfb
  libqt6svg6 trayer
  # tests and benchmark of tessimor itself: its windows through Xlib and XTEST;
  # the demo's private namespace, where the fake service's authority is trusted
  # by libcurl (the system bundle) and the web engine (an NSS database)
  libx11-dev libxtst-dev iproute2 ca-certificates libnss3-tools
  # tests, benchmarks and fuzz targets; the autostart entry's tests start it
  # through GLib and check it with the freedesktop validator
  libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev libglib2.0-bin desktop-file-utils
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

as_root=()
if [ "$(id -u)" -ne 0 ]; then
  as_root=(sudo)
fi
echo "Installing: ${missing[*]}"
"${as_root[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
