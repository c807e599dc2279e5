#!/bin/sh
# port-held.sh GUI_PROCESS_TESTS IN_PRIVATE_NETWORK
#
# Holds the overlay's port 22136, as a running Corvalen-gui would, in the
# network this script starts in, then runs the program's process tests:
# through in_private_network they must pass; without it they must skip and
# name the program holding the port. Runs only in a network namespace of its
# own (ctest starts it through in_private_network), never holding the
# machine's port.
set -u
tests="$1"
wrap="$2"
if [ "${CORVALEN_PRIVATE_NETWORK:-}" != 1 ]; then
    echo "no network namespace of its own: not holding this machine's port 22136"
    exit 77
fi

# The holder says "held" in the file once the port listens, and ends with
# this script however that ends (its parent-death signal), never holding the
# port or the test runner's output past it.
scratch=$(mktemp -d)
ready="$scratch/held"
python3 -c '
import ctypes, os, signal, socket, sys
ctypes.CDLL(None).prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG
if os.getppid() != int(sys.argv[2]):
    sys.exit(1)
s = socket.socket(socket.AF_INET6, socket.SOCK_STREAM)
s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
s.bind(("::", 22136))
s.listen()
with open(sys.argv[1] + ".part", "w") as f:
    f.write("held")
os.rename(sys.argv[1] + ".part", sys.argv[1])
signal.pause()  # until this script ends it
' "$ready" $$ &
holder=$!
trap 'kill $holder 2>/dev/null; rm -rf "$scratch"' EXIT
# Python starts slowly on a loaded machine: up to 60 s, ending early if it ends.
for _ in $(seq 600); do
    [ -s "$ready" ] && break
    kill -0 $holder 2>/dev/null || break
    sleep 0.1
done
[ -s "$ready" ] || { echo "FAIL: could not hold port 22136"; exit 1; }

echo "== through in_private_network, with the port held outside"
# The start and quit tests; those of a stored login add nothing about the port.
if ! "$wrap" "$tests" --gtest_color=no --gtest_filter='MainProgramTest.*'; then
    echo "FAIL: the process tests failed in a network of their own"
    exit 1
fi

echo "== in the same network as the holder"
out=$("$tests" --gtest_color=no --gtest_filter='MainProgramTest.StartsServes*' 2>&1)
status=$?
echo "$out"
if [ $status -ne 0 ]; then
    echo "FAIL: the tests failed instead of skipping"
    exit 1
fi
case "$out" in
*"[  SKIPPED ]"*"port 22136 is held by another program (python3, pid $holder)"* | \
*"port 22136 is held by another program (python3, pid $holder)"*"[  SKIPPED ]"*) ;;
*) echo "FAIL: no skip naming the holder"; exit 1 ;;
esac
echo "PASS"
