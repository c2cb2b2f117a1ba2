#!/usr/bin/env bash
# Builds the benchmarks with their anchor libraries and runs them, for x86-64
# (preset bench) and 32-bit x86 (preset bench-i386), then prints one table of
# every ratio against its goal for both word sizes.
#   ./bench.sh            both word sizes
#   ./bench.sh x86-64     64-bit only
#   ./bench.sh i386       32-bit only
# Further arguments go to every benchmark program (say --benchmark_filter=json).
set -euo pipefail
cd "$(dirname "$0")"
source scripts/ensure-packages.sh

targets=(x86-64 i386)
case "${1:-}" in
    x86-64 | 64) targets=(x86-64); shift ;;
    i386 | 32) targets=(i386); shift ;;
    all) shift ;;
esac

packages=("${QE_BASE_PACKAGES[@]}" "${QE_BENCH_PACKAGES[@]}")
for target in "${targets[@]}"; do
    [ "$target" = i386 ] && packages+=("${QE_I386_PACKAGES[@]}" "${QE_BENCH_I386_PACKAGES[@]}")
done
ensure_packages "${packages[@]}"

summaries=$(mktemp -d)
trap 'rm -rf "$summaries"' EXIT

for target in "${targets[@]}"; do
    preset=bench
    [ "$target" = i386 ] && preset=bench-i386
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j 4
    : >"$summaries/$target"
    for program in "build/$preset/bench/qe_bench_"*; do
        [ -x "$program" ] || continue
        echo "=== $target: $(basename "$program") ==="
        QE_BENCH_SUMMARY="$summaries/$target" "$program" --benchmark_counters_tabular=true "$@"
    done
done

# One row per measure, one column per word size: the ratio, and "!" where it
# misses its goal.
python3 - "$summaries" "${targets[@]}" <<'EOF'
import sys, os
folder, targets = sys.argv[1], sys.argv[2:]
rows, goals, values = [], {}, {}
for target in targets:
    with open(os.path.join(folder, target)) as lines:
        for line in lines:
            measure, ratio, goal = line.rstrip("\n").split("\t")
            if measure not in goals:
                rows.append(measure)
                goals[measure] = goal
            values[(measure, target)] = float(ratio)

def holds(value, goal):
    op, bound = goal.split()
    return value >= float(bound) if op == ">=" else value <= float(bound)

width = max([len(r) for r in rows] + [7])
print("\n=== Summary: every ratio against its goal (\"!\" marks a miss) ===")
print(f"{'measure':<{width}}  {'goal':>8}" + "".join(f"  {t:>9}" for t in targets))
missed = 0
for measure in rows:
    cells = ""
    for target in targets:
        value = values.get((measure, target))
        if value is None:
            cells += f"  {'-':>9}"
            continue
        ok = holds(value, goals[measure])
        missed += not ok
        cells += f"  {value:>8.2f}{' ' if ok else '!'}"
    print(f"{measure:<{width}}  {goals[measure]:>8}{cells}")
print(f"{missed} miss(es)" if missed else "every goal holds")
EOF
