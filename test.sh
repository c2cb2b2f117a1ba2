#!/usr/bin/env bash
# Builds release, asan and i386 and runs every test in each; tsan builds and runs the
# threaded runtime, host and logging tests under ThreadSanitizer.
set -uo pipefail
cd "$(dirname "$0")"
source scripts/ensure-packages.sh
ensure_packages "${QE_BASE_PACKAGES[@]}" "${QE_I386_PACKAGES[@]}"

status=0
summary=()
for preset in release asan i386 tsan; do
    echo "=== $preset ==="
    if cmake --preset "$preset" >/dev/null && cmake --build --preset "$preset" &&
        ctest --preset "$preset" -j "$(nproc)"; then
        summary+=("$preset: all tests passed")
    else
        summary+=("$preset: FAILED")
        status=1
    fi
done
printf '%s\n' "${summary[@]}"
exit $status
