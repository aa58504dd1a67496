#!/usr/bin/env bash
# Installs what is missing, builds Tessimor and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake --preset default
cmake --build --preset default

application=build/default/Tessimor/tessimor
if [ -x "$application" ]; then
  exec "$application" "$@"
fi
echo "Built the core library, the bridge and outbox layers and their tests. The Tessimor application window is not part of this build yet, so there is nothing to start."
