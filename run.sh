#!/usr/bin/env bash
# Builds the release configuration and runs the project's main job.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/ensure-packages.sh
ensure_packages "${QE_BASE_PACKAGES[@]}"
ensure_web_tools

cmake --preset release >/dev/null
cmake --build --preset release

# The main job: the reference core host loads the freshly built plugin and
# prints what it tells the core about itself.
build/release/host/qe-host describe --plugin build/release/eligibility/libazp-be-qor-queue-eligibility.so
