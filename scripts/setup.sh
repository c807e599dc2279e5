#!/usr/bin/env bash
# Installs every Debian package the project needs to build, test and run.
# Idempotent: packages already present are left alone.
set -euo pipefail

PACKAGES=(
  cmake ninja-build g++ pkg-config ccache git
  qt6-base-dev qt6-declarative-dev qt6-websockets-dev qt6-5compat-dev
  qml6-module-qtquick qml6-module-qtqml qml6-module-qtqml-models qml6-module-qtqml-workerscript
  qml6-module-qtquick-window qml6-module-qtquick-controls qml6-module-qtquick-templates
  qml6-module-qtquick-layouts qml6-module-qt5compat-graphicaleffects qml6-module-qttest
  qml6-module-qtquick-dialogs
  libboost1.74-dev libboost-regex1.74-dev libboost-iostreams1.74-dev libssl-dev libcrypto++-dev openssl
  libsqlitecpp-dev libsqlcipher-dev sqlcipher sqlite3
  libsimdjson-dev nlohmann-json3-dev libprotobuf-dev protobuf-compiler libgrpc++-dev protobuf-compiler-grpc
  zlib1g-dev libbrotli-dev libzstd-dev libtbb-dev libqrencode-dev libfmt-dev libspdlog-dev libutfcpp-dev libarchive-dev
  libgtest-dev libgmock-dev libbenchmark-dev xvfb xauth
  clang clang-format libclang-rt-14-dev valgrind
  python3 tar zstd gzip zip unzip
  chromium fonts-noto-cjk fonts-noto-color-emoji fonts-droid-fallback fonts-cantarell nodejs
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  SUDO=""
  if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y "${missing[@]}"
fi

# The overlay page test installs playwright-core with npm from the registry
# and needs Node.js 20 or later with npm: the machine's own Node.js (Debian
# 12's nodejs package is 18, without npm). Without them that test is skipped.
node_major=$(node -p 'process.versions.node.split(".")[0]' 2>/dev/null || echo 0)
if ! command -v npm >/dev/null || ((node_major < 20)); then
  echo "setup: Node.js 20 or later with npm not found; the overlay page test will be skipped" >&2
fi
