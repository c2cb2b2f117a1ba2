#!/usr/bin/env bash
# Builds the release configuration and runs the project's main job.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/ensure-packages.sh
ensure_packages "${QE_BASE_PACKAGES[@]}"
ensure_web_tools

# The build speaks only when it fails: then its whole log, and its status.
log=build/run-build.log
mkdir -p build
if ! { cmake --preset release && cmake --build --preset release; } >"$log" 2>&1; then
  cat "$log" >&2
  echo "run.sh: the release build failed (log: $log)" >&2
  exit 1
fi

# The main job: the reference core host loads the freshly built plugin, stages a
# client's state and asks why a group of four cannot queue for flex (440).
build/release/host/qe-host run examples/premade-440-size.yaml --explain \
  --plugin build/release/eligibility/libazp-be-qor-queue-eligibility.so
