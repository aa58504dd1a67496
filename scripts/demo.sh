#!/usr/bin/env bash
# The whole system on this computer, with nothing reaching the network:
# builds and installs Tessimor, then runs the installed tessimor against the
# fake cloud service in a private network namespace (scripts/with-fake-cloud.sh),
# with a home, keyring and D-Bus session of its own. The console page loads
# from the fake service and hands its pairing code over through pair_mac,
# Tessimor pairs this computer, claims the two drafts approved in the "cloud"
# and hands each to the Messages stand-in, which writes it to sent.jsonl.
# Needs root, for the namespaces.
#
# The window shows on your display when $DISPLAY is a local X display, and
# on a virtual one (Xvfb) otherwise.
set -euo pipefail
cd "$(dirname "$0")/.."

pairing_code="Dm7Qx2Wv9Kp4Ls8Nb3Ry6Tc1Hf5Jg0Z-"
recipient="+14155550100"
drafts=("Running ten minutes late, start without me." "Booked the table for 7:30, see you there.")
# One draft a cycle, twenty seconds apart, and the start itself.
limit=120

if [ "${1:-}" != --inside ]; then
    if [ "$(id -u)" -ne 0 ]; then
        echo "demo.sh needs root: it runs Tessimor in a network and mount namespace of its own." >&2
        exit 1
    fi
    scripts/install-deps.sh
    cmake --preset default >/dev/null
    cmake --build --preset default --target tessimor tessimor-messages tessimor-fake-cloud tessimor-allow-contact
    cmake --install build/default --prefix /usr/local >/dev/null
    echo "Installed tessimor, tessimor-console and tessimor-messages in /usr/local/bin."

    display=
    if [[ "${DISPLAY:-}" =~ ^:([0-9]+)(\.[0-9]+)?$ ]] && [ -S "/tmp/.X11-unix/X${BASH_REMATCH[1]}" ]; then
        display=$DISPLAY
        # The private home hides the usual place of the display's key.
        export XAUTHORITY="${XAUTHORITY:-$HOME/.Xauthority}"
    fi
    draft_options=()
    for draft in "${drafts[@]}"; do
        draft_options+=(--draft "$recipient" "$draft")
    done
    exec scripts/with-fake-cloud.sh build/default/tests/tessimor-fake-cloud \
        --pairing-code "$pairing_code" "${draft_options[@]}" \
        -- "$PWD/scripts/demo.sh" --inside "$display"
fi

# In the namespace, with the private home and D-Bus session.
display=$2
if [ -z "$display" ]; then
    echo "No local display: Tessimor runs on a virtual one (Xvfb)."
    exec xvfb-run -a -s "-screen 0 1280x900x24" "$0" --inside --on-xvfb
fi
[ "$display" = --on-xvfb ] || export DISPLAY="$display"

tessimor=/usr/local/bin/tessimor
data="$XDG_DATA_HOME"
sent="$data/TessimorMessages/sent.jsonl"
log="$TESSIMOR_FAKE_CLOUD_LOG"

# The contact the drafts go to is one the user allowed on this computer.
build/default/tests/tessimor-allow-contact "$data" "$recipient"
echo "Allowed contact $recipient on this computer."

"$tessimor" >"$XDG_RUNTIME_DIR/tessimor.log" 2>&1 &
app=$!
trap 'kill "$app" 2>/dev/null || true; wait "$app" 2>/dev/null || true' EXIT
echo "Started $tessimor."

received() {
    grep -c -- "$1" "$log" || true
}
delivered() {
    if [ -e "$sent" ]; then wc -l <"$sent"; else echo 0; fi
}

page_shown=0
paired=0
shown=0
for ((tick = 0; tick < limit * 5; tick++)); do
    if ! kill -0 "$app" 2>/dev/null; then
        echo "tessimor ended early:" >&2
        cat "$XDG_RUNTIME_DIR/tessimor.log" >&2
        exit 1
    fi
    if [ $page_shown -eq 0 ] && [ "$(received '"path":"/twin/verovovir"')" -gt 0 ]; then
        page_shown=1
        echo "1. The console loaded https://app.tessimor.ai/twin/verovovir from the fake service."
    fi
    if [ $paired -eq 0 ] && [ "$(received '"action":"status"')" -gt 0 ] && [ "$(received '"action":"pair"')" -gt 0 ]; then
        paired=1
        echo "2. The page handed pairing code $pairing_code over through pair_mac; Tessimor paired and is online."
    fi
    while [ "$shown" -lt "$(delivered)" ]; do
        shown=$((shown + 1))
        echo "3. Approved draft $shown of ${#drafts[@]} handed to Messages: $(sed -n "${shown}p" "$sent")"
        [ "$shown" -lt "${#drafts[@]}" ] && echo "   (the next poll of the bridge is twenty seconds later)"
    done
    if [ "$shown" -ge "${#drafts[@]}" ] && [ "$(received '"action":"ack"')" -ge "${#drafts[@]}" ]; then
        break
    fi
    sleep 0.2
done

if [ "$shown" -lt "${#drafts[@]}" ]; then
    echo "Only $shown of ${#drafts[@]} drafts arrived within $limit seconds. Tessimor's output:" >&2
    cat "$XDG_RUNTIME_DIR/tessimor.log" >&2
    exit 1
fi
echo "Every approved draft arrived in the Messages stand-in's sent.jsonl once, and the service has each"
echo "acknowledgement. The whole sent.jsonl:"
cat "$sent"
if [ "$display" != --on-xvfb ]; then
    echo "Tessimor stays open on your display; Ctrl-C ends the demo."
    wait "$app" || true
fi
