#!/usr/bin/env bash
# Builds the Windows package twice from one commit, in two fresh clones whose folders differ
# in path and path length, and compares what ships byte for byte: the DLL, its debug file and
# the zip (which holds qe-host.exe and the rest). Exit 0 when all are identical.
#   scripts/check-reproducible.sh [COMMIT]    (default HEAD; uncommitted changes are not built)
# Set QE_KEEP_REPRO=1 to keep the two clones (their folder is printed).
# Slow (two full win32 builds, dependencies included); not part of ./test.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/ensure-packages.sh
ensure_packages "${QE_BASE_PACKAGES[@]}" "${QE_WIN32_PACKAGES[@]}"
ensure_source_entries
ensure_web_tools

commit=$(git rev-parse --verify "${1:-HEAD}^{commit}")
work=$(mktemp -d "${TMPDIR:-/tmp}/qe-repro.XXXXXX")
if [ "${QE_KEEP_REPRO:-0}" = 1 ]; then
    echo "clones kept in $work"
else
    trap 'rm -rf "$work"' EXIT
fi
first="$work/a"
second="$work/a-second-folder-with-a-much-longer-path/checkout"
plugin=azp-be-qor-queue-eligibility

for checkout in "$first" "$second"; do
    echo "=== building $commit in $checkout ==="
    mkdir -p "$(dirname "$checkout")"
    git clone -q --no-checkout . "$checkout"
    git -C "$checkout" checkout -q --detach "$commit"
    (
        cd "$checkout"
        cmake --preset win32 -DQE_BUILD_TESTS=OFF >/dev/null
        cmake --build --preset win32 -j 6 --target "$plugin" qe-host >/dev/null
        cpack --preset win32 >/dev/null
    )
done

version=$(sed -n 's/^project([^ ]* VERSION \([^ ]*\) .*/\1/p' "$first/CMakeLists.txt")
status=0
for file in "eligibility/$plugin.dll" "eligibility/$plugin.dll.debug" "$plugin-$version-win32.zip"; do
    one="$first/build/win32/$file"
    two="$second/build/win32/$file"
    if cmp -s "$one" "$two"; then
        echo "identical: $file ($(stat -c %s "$one") bytes, sha256 $(sha256sum "$one" | cut -c1-16)...)"
    else
        echo "DIFFERENT: $file ($(cmp "$one" "$two" 2>&1 | head -1))"
        status=1
    fi
done
[ $status -eq 0 ] && echo "reproducible: two builds of $commit give the same bytes" ||
    echo "not reproducible: set QE_KEEP_REPRO=1 and compare the two trees"
exit $status
