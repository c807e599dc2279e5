#!/usr/bin/env bash
# Sets up, builds and starts the main program in ./build/run (its working directory).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
mkdir -p build/run
cd build/run
if [[ ! -x ../app/Corvalen-gui ]]; then
  echo "Corvalen-gui is not built yet" >&2
  exit 1
fi
# Without a display Qt aborts in its platform plugin: say so plainly.
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" && -z "${QT_QPA_PLATFORM:-}" ]]; then
  echo "run.sh: no display (neither DISPLAY nor WAYLAND_DISPLAY is set); start it from a desktop session or under xvfb-run" >&2
  exit 1
fi
exec ../app/Corvalen-gui
