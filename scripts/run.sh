#!/usr/bin/env bash
# Sets up (packages, build) and runs the main job with any extra arguments.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
exec build/src/app/tessavane help "$@"
