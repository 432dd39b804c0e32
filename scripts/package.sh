#!/usr/bin/env bash
# Builds the Debian package from the install rules: build/tessavane_<version>_<arch>.deb.
#   scripts/package.sh            set up, build, package
# Install it with: sudo apt-get install ./build/tessavane_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
(cd build && cpack -G DEB -B "$PWD" >/dev/null)
ls build/tessavane_*.deb
