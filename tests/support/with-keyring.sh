#!/bin/sh
# Runs a command against a GNOME Keyring of its own: a private D-Bus session, a
# throwaway home and runtime folder, and an unlocked login keyring. The keyring
# of the person running it is never reached. Exits with the command's status.
#
# Usage: with-keyring.sh COMMAND [ARGUMENT...]
set -eu

if [ "${1:-}" != --in-session ]; then
    scratch=$(mktemp -d "${TMPDIR:-/tmp}/tessimor-keyring.XXXXXX")
    trap 'rm -rf "$scratch"' EXIT
    mkdir -m 0700 "$scratch/home" "$scratch/runtime"
    # Set before the bus starts, so that anything the bus starts sees them too.
    export HOME="$scratch/home" XDG_RUNTIME_DIR="$scratch/runtime"
    export XDG_DATA_HOME="$HOME/.local/share" XDG_CONFIG_HOME="$HOME/.config" XDG_CACHE_HOME="$HOME/.cache"
    status=0
    dbus-run-session -- sh "$0" --in-session "$@" || status=$?
    exit "$status"
fi
shift

log="$XDG_RUNTIME_DIR/gnome-keyring.log"
# --unlock reads the password on standard input and creates the login keyring
# with it; --foreground keeps the daemon our child, so it can be stopped.
printf '%s' throwaway | gnome-keyring-daemon --foreground --unlock --components=secrets >"$log" 2>&1 &
daemon=$!

secretServiceHasOwner() {
    dbus-send --session --print-reply --dest=org.freedesktop.DBus / \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'
}

tries=0
until secretServiceHasOwner; do
    tries=$((tries + 1))
    if [ "$tries" -ge 100 ] || ! kill -0 "$daemon" 2>/dev/null; then
        echo "with-keyring.sh: GNOME Keyring did not take the Secret Service name" >&2
        cat "$log" >&2
        kill "$daemon" 2>/dev/null || true
        exit 1
    fi
    sleep 0.1
done

status=0
TESSIMOR_TEST_PRIVATE_KEYRING=1 "$@" || status=$?
kill "$daemon" 2>/dev/null || true
wait "$daemon" 2>/dev/null || true
exit "$status"
