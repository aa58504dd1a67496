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
echo "Built the core library and its tests. The Tessimor application is not part of this build yet, so there is nothing to start."
