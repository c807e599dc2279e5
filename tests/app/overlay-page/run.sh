#!/usr/bin/env bash
# Runs the overlay page test in Debian's headless Chromium.
# Usage: run.sh SOURCE_DIR WORK_DIR HOST_BINARY PICTURE_DIR
# Exits 77 (skipped) when Chromium or Node.js 20 with npm is not installed.
set -euo pipefail
src=$1 work=$2 host=$3 pictures=$4
chromium=${CHROMIUM:-/usr/bin/chromium}
if [[ ! -x $chromium ]]; then
  echo "Chromium is not installed: overlay page test skipped"
  exit 77
fi
# playwright-core needs Node.js 20 or later and npm.
if ! command -v npm >/dev/null || (( $(node -p 'process.versions.node.split(".")[0]' 2>/dev/null || echo 0) < 20 )); then
  echo "Node.js 20 or later with npm is not installed: overlay page test skipped"
  exit 77
fi

mkdir -p "$work"
cp "$src/package.json" "$src/package-lock.json" "$src/overlay_page.test.mjs" "$work/"
cd "$work"
# Install playwright-core from the lockfile once per lockfile change.
if ! cmp -s package-lock.json node_modules/.installed-lock 2>/dev/null; then
  npm ci --no-audit --no-fund --loglevel=error
  cp package-lock.json node_modules/.installed-lock
fi

export OVERLAY_HOST=$host OVERLAY_PICTURES=$pictures OVERLAY_ARTEFACTS=$work CHROMIUM=$chromium
exec node --test --test-reporter=spec overlay_page.test.mjs
