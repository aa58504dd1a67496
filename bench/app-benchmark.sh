#!/usr/bin/env bash
# Runs TessimorAppBenchmark of a build tree (default build/default) in the
# fake cloud's private namespace, under Xvfb, paired with the fake service's
# account through its console page. Needs root, for the namespace; passes
# any further arguments to the benchmark.
#
# Usage: bench/app-benchmark.sh [BUILD_DIR] [BENCHMARK_OPTION...]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/default}
shift || true

exec scripts/with-fake-cloud.sh "$build/tests/tessimor-fake-cloud" \
    --pairing-code Bn5Xr8Kq2Wz6Mc1Vt9Ls4Jd7Hf3Gp0Y- \
    -- xvfb-run -a -s "-screen 0 1280x900x24" "$build/bench/TessimorAppBenchmark" "$@"
