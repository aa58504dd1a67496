#!/usr/bin/env bash
# Installs what is missing, builds Tessimor, installs it for this user and
# starts it. Without a display it runs under a virtual one (Xvfb) until Ctrl-C.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake --preset default
cmake --build --preset default

# root installs for the machine, anyone else into their own ~/.local.
if [ "$(id -u)" -eq 0 ]; then
  prefix=/usr/local
else
  prefix="$HOME/.local"
fi
cmake --install build/default --prefix "$prefix" >/dev/null
# The browser hands the sign-in back through the tessimor: scheme.
update-desktop-database "$prefix/share/applications" 2>/dev/null || true
xdg-mime default ai.tessimor.Tessimor.desktop x-scheme-handler/tessimor 2>/dev/null || true
echo "Installed tessimor, tessimor-console and tessimor-messages in $prefix/bin, with the desktop entry and the tessimor: scheme."

application="$prefix/bin/tessimor"
if [ "$(id -u)" -eq 0 ]; then
  echo "Starting Tessimor as root, where the web console runs without its sandbox; it is meant to run as the desktop user."
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display here: starting Tessimor under a virtual display (Xvfb). Ctrl-C ends it."
  if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
    exec xvfb-run -a -s "-screen 0 1280x900x24" dbus-run-session -- "$application" "$@"
  fi
  exec xvfb-run -a -s "-screen 0 1280x900x24" "$application" "$@"
fi
exec "$application" "$@"
