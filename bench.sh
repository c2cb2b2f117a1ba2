#!/usr/bin/env bash
# Builds release with the benchmarks and their anchor libraries, and runs them.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/ensure-packages.sh
ensure_packages "${QE_BASE_PACKAGES[@]}" "${QE_BENCH_PACKAGES[@]}"

cmake --preset bench >/dev/null
cmake --build --preset bench
for program in build/bench/bench/qe_bench_*; do
    [ -x "$program" ] || continue
    echo "=== $(basename "$program") ==="
    "$program" --benchmark_counters_tabular=true
done
