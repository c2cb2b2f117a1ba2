#!/usr/bin/env bash
# Builds the release configuration and runs the project's main job.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/ensure-packages.sh
ensure_packages "${QE_BASE_PACKAGES[@]}"

cmake --preset release >/dev/null
cmake --build --preset release

echo "Built (build/release):"
find build/release -maxdepth 3 -type f \( -name '*.so' -o -name '*.a' -o -perm -u+x \) \
    ! -path '*/CMakeFiles/*' -printf '  %P\n' | sort
