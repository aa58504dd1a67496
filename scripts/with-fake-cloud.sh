#!/usr/bin/env bash
# Runs a command in a network and mount namespace of its own, in which the
# cloud service's host names lead to tessimor-fake-cloud on 127.0.0.1:443 and
# the fake service's certificate authority is trusted: by libcurl through the
# system's bundle, and by the web engine through the NSS database in
# $HOME/.pki/nssdb. The namespace has no other network. The command also gets
# a home, XDG folders and a D-Bus session with an unlocked GNOME Keyring of
# its own (tests/support/with-keyring.sh). Nothing outside the namespaces
# changes, and what it made is gone when it ends.
#
# The command finds the service's log, one JSON line per request received, in
# $TESSIMOR_FAKE_CLOUD_LOG. Exits with the command's status, or with 77 when
# the namespaces cannot be made: that needs root.
#
# Usage: with-fake-cloud.sh FAKE_CLOUD [SERVICE_OPTION...] -- COMMAND [ARGUMENT...]
#   FAKE_CLOUD is the tessimor-fake-cloud executable; its source lists its options.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
self="$here/$(basename "$0")"
keyring="$here/../tests/support/with-keyring.sh"
service_hosts="app.tessimor.ai tessimor.ai"
bundle=/etc/ssl/certs/ca-certificates.crt

case "${1:-}" in
--in-home)
    # Inside the private home: the web engine trusts the authority.
    authority=$2
    shift 3 # --in-home, the authority and --
    mkdir -p "$HOME/.pki/nssdb"
    certutil -N -d "sql:$HOME/.pki/nssdb" --empty-password
    certutil -A -d "sql:$HOME/.pki/nssdb" -n "Tessimor fake cloud" -t "C,," -i "$authority"
    exec "$@"
    ;;
--in-namespace)
    shift
    ;;
*)
    if [ $# -lt 3 ]; then
        echo "usage: with-fake-cloud.sh FAKE_CLOUD [SERVICE_OPTION...] -- COMMAND [ARGUMENT...]" >&2
        exit 2
    fi
    if ! unshare --net --mount true 2>/dev/null; then
        echo "with-fake-cloud.sh: needs root: cannot make a private network and mount namespace here." >&2
        exit 77
    fi
    # unshare makes every mount private: what is mounted inside stays inside.
    exec unshare --net --mount -- "$self" --in-namespace "$@"
    ;;
esac

service=("$1")
shift
while [ $# -gt 0 ] && [ "$1" != -- ]; do
    service+=("$1")
    shift
done
if [ $# -lt 2 ]; then
    echo "with-fake-cloud.sh: no command after --" >&2
    exit 2
fi
shift

ip link set lo up
scratch=$(mktemp -d "${TMPDIR:-/tmp}/tessimor-fake-cloud.XXXXXX")
service_pid=
cleanup() {
    if [ -n "$service_pid" ]; then
        kill "$service_pid" 2>/dev/null || true
        wait "$service_pid" 2>/dev/null || true
    fi
    rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

authority="$scratch/authority.pem"
log="$scratch/service.log"
"${service[@]}" --port 443 --ca-file "$authority" >"$log" 2>"$scratch/service.err" &
service_pid=$!
# The service writes its authority once it listens.
for _ in $(seq 300); do
    [ -e "$authority" ] && break
    if ! kill -0 "$service_pid" 2>/dev/null; then
        echo "with-fake-cloud.sh: the fake cloud service did not start:" >&2
        cat "$scratch/service.err" >&2
        exit 1
    fi
    sleep 0.1
done
if [ ! -e "$authority" ]; then
    echo "with-fake-cloud.sh: the fake cloud service did not listen within 30 seconds" >&2
    exit 1
fi

# The service's names lead here; the first line that names a host wins.
{
    echo "127.0.0.1 $service_hosts"
    cat /etc/hosts
} >"$scratch/hosts"
mount --bind "$scratch/hosts" /etc/hosts
cat "$bundle" "$authority" >"$scratch/ca-certificates.crt"
mount --bind "$scratch/ca-certificates.crt" "$bundle"

export TESSIMOR_FAKE_CLOUD_LOG="$log"
status=0
sh "$keyring" "$self" --in-home "$authority" -- "$@" || status=$?
exit "$status"
