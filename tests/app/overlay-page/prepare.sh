#!/usr/bin/env bash
# Readies a folder for a Node.js script that drives Debian's headless Chromium
# on the overlay page: copies the browser helper, the package files and the
# given scripts there, and installs playwright-core from the lockfile once per
# lockfile change.
# Usage: prepare.sh SOURCE_DIR WORK_DIR [SCRIPT...]
# Exits 77 when Chromium or Node.js 20 with npm is not installed.
set -euo pipefail
src=$1 work=$2
shift 2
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
cp "$src/package.json" "$src/package-lock.json" "$src/overlay_browser.mjs" "$@" "$work/"
cd "$work"
if ! cmp -s package-lock.json node_modules/.installed-lock 2>/dev/null; then
  npm ci --no-audit --no-fund --loglevel=error
  cp package-lock.json node_modules/.installed-lock
fi
