#!/usr/bin/env bash
# Runs the overlay page test in Debian's headless Chromium.
# Usage: run.sh SOURCE_DIR WORK_DIR HOST_BINARY PICTURE_DIR
# Exits 77 (skipped) when Chromium or Node.js 20 with npm is not installed.
set -euo pipefail
src=$1 work=$2 host=$3 pictures=$4
chromium=${CHROMIUM:-/usr/bin/chromium}
bash "$src/prepare.sh" "$src" "$work" "$src/overlay_page.test.mjs" || exit $?

cd "$work"
export OVERLAY_HOST=$host OVERLAY_PICTURES=$pictures OVERLAY_ARTEFACTS=$work CHROMIUM=$chromium
exec node --test --test-reporter=spec overlay_page.test.mjs
