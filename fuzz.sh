#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan + UBSan) and runs each for SECONDS from its
# corpus in the build tree and its seeds (fuzz/seeds/NAME, the corpora folders fuzz/NAME.corpora
# lists). Findings go to build/fuzz/artifacts/; any finding fails the script once all have run.
set -euo pipefail
cd "$(dirname "$0")"
seconds=${1:-60}
source scripts/ensure-packages.sh
ensure_packages "${QE_BASE_PACKAGES[@]}" clang libclang-rt-14-dev

# LeakSanitizer's __tls_get_addr interceptor misreads the dynamic TLS of dlopened libraries at exit.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:intercept_tls_get_addr=0}

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
corpora=$(cmake -L -N build/fuzz 2>/dev/null | sed -n 's/^QE_CORPORA_DIR:PATH=//p')
mkdir -p build/fuzz/artifacts
failed=()
for target in build/fuzz/fuzz/fuzz_*; do
    [ -x "$target" ] || continue
    name=$(basename "$target")
    work="build/fuzz/corpus/$name"
    mkdir -p "$work"
    seeds=()
    [ -d "fuzz/seeds/$name" ] && seeds+=("fuzz/seeds/$name")
    if [ -f "fuzz/$name.corpora" ]; then
        while read -r dir; do [ -d "$corpora/$dir" ] && seeds+=("$corpora/$dir"); done <"fuzz/$name.corpora"
    fi
    echo "=== $name for ${seconds}s ==="
    # A finding stops its own target only: the others still run, and the script fails at the end.
    if ! "$target" -max_total_time="$seconds" -print_final_stats=1 \
        -artifact_prefix="build/fuzz/artifacts/$name-" "$work" "${seeds[@]}"; then
        failed+=("$name")
    fi
done
if [ ${#failed[@]} -gt 0 ]; then
    echo "fuzz.sh: findings in ${failed[*]} (inputs in build/fuzz/artifacts/)" >&2
    exit 1
fi
