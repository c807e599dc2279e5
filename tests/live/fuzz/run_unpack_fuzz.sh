#!/usr/bin/env bash
# Builds the codec's libFuzzer target with clang (address and undefined-
# behaviour sanitizers) and runs it for a bounded time on a seed corpus.
# Exit 77 (skipped) when clang or its fuzzer runtime is missing.
# Usage: run_unpack_fuzz.sh <clang++> <source dir> <work dir>
set -euo pipefail
CXX=$1
SRC=$2
WORK=$3
SECONDS_TO_RUN=${CORVALEN_FUZZ_SECONDS:-25}

command -v "$CXX" >/dev/null || { echo "clang++ not found: skipped"; exit 77; }
mkdir -p "$WORK/corpus" "$WORK/findings"
echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' > "$WORK/probe.cpp"
"$CXX" -fsanitize=fuzzer "$WORK/probe.cpp" -o "$WORK/probe" 2>/dev/null || { echo "no libFuzzer runtime: skipped"; exit 77; }

LAUNCHER=""
command -v ccache >/dev/null && LAUNCHER=ccache
SOURCES=("$SRC/tests/live/fuzz/UnpackFuzzer.cpp" "$SRC/live/BiliApiUtil.cpp" "$SRC/foundation/Logger.cpp"
  "$SRC/foundation/LogThrottle.cpp" "$SRC/foundation/ManualClock.cpp")
# shellcheck disable=SC2046
$LAUNCHER "$CXX" -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$SRC/live" -I"$SRC/foundation" $(pkg-config --cflags spdlog fmt) "${SOURCES[@]}" \
  -o "$WORK/unpack_fuzzer" $(pkg-config --libs spdlog fmt libbrotlidec) -ltbb -lboost_iostreams -lz

# Seeds: the captured packets when present, and frames made here.
FIXTURES="$SRC/../shared/fixtures/packets"
if compgen -G "$FIXTURES/*.bin" >/dev/null; then cp "$FIXTURES"/*.bin "$WORK/corpus/"; fi
/usr/bin/python3 - "$WORK/corpus" <<'PY'
import struct, sys, zlib, pathlib
out = pathlib.Path(sys.argv[1])
def packet(body, version=0, op=5):
    return struct.pack(">IHHII", 16 + len(body), 16, version, op, 0) + body
danmu = packet(b'{"cmd":"DANMU_MSG","info":[[0],"hi",[1,"a"]]}')
gift = packet(b'{"cmd":"SEND_GIFT","data":{"num":1}}')
out.joinpath("seed_plain").write_bytes(danmu + gift)
out.joinpath("seed_zlib").write_bytes(packet(zlib.compress(danmu + gift), 2))
out.joinpath("seed_nested").write_bytes(packet(zlib.compress(packet(zlib.compress(danmu), 2) + gift), 2))
out.joinpath("seed_heartbeat").write_bytes(danmu + packet(b"\0\0\0\1", 1, 3))
PY

cd "$WORK"
ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=0 ./unpack_fuzzer \
  -max_total_time="$SECONDS_TO_RUN" -rss_limit_mb=2048 -malloc_limit_mb=160 -timeout=10 -max_len=65536 \
  -print_final_stats=1 -artifact_prefix="$WORK/findings/" "$WORK/corpus"
