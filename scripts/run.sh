#!/usr/bin/env bash
# Sets up, builds and starts the main program in ./build/run (its working directory).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
mkdir -p build/run
cd build/run
if [[ -x ../app/Corvalen-gui ]]; then
  exec ../app/Corvalen-gui
fi
echo "Corvalen-gui is not built yet" >&2
exit 1
