#!/usr/bin/env bash
# Builds release, asan, i386 and win32 and runs every test in each; tsan builds and runs the
# threaded runtime, host, logging and page-provider tests under ThreadSanitizer.
set -uo pipefail
cd "$(dirname "$0")"
source scripts/ensure-packages.sh
ensure_packages "${QE_BASE_PACKAGES[@]}" "${QE_I386_PACKAGES[@]}" "${QE_BROWSER_PACKAGES[@]}" \
    "${QE_WIN32_PACKAGES[@]}"
ensure_source_entries
ensure_web_tools

status=0
summary=()
for preset in release asan i386 tsan win32; do
    echo "=== $preset ==="
    started=$SECONDS
    if cmake --preset "$preset" >/dev/null && cmake --build --preset "$preset" &&
        ctest --preset "$preset" -j "$(nproc)"; then
        summary+=("$preset: all tests passed")
    else
        summary+=("$preset: FAILED")
        status=1
    fi
    echo "=== $preset took $((SECONDS - started)) s ==="
done
printf '%s\n' "${summary[@]}"
exit $status
