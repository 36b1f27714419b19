#!/usr/bin/env bash
# The main job: installs the compiler and build tools (only those), builds the two libraries, the
# example plug-in and the demonstration, and runs the road of one request through the two
# libraries on a store in a temporary location that it removes again.
# out/release/bin/qvcommdb-demo shows the database alone.
set -euo pipefail
cd "$(dirname "$0")/.."
out=${QV_OUT:-$PWD/out}
build=$out/demo

echo "demo: checking the build tools (build-essential, cmake, ninja-build, pkg-config)"
tools/ci/install-deps.sh demo
log=$(mktemp)
trap 'rm -f "$log"' EXIT
echo "demo: building QVCommDB, QVComm, the example plug-in and the demonstration into $build"
if ! { cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_BUILD_TESTS=OFF \
         -DQV_BUILD_BENCH=OFF -DQV_BUILD_PROGRAMS=OFF &&
       cmake --build "$build" -j "$(nproc)" --target qvcomm-demo qvcommdb-demo; } >"$log" 2>&1; then
  cat "$log" >&2
  echo "demo: the build failed (its output is above)" >&2
  exit 1
fi
echo "demo: built; running $build/bin/qvcomm-demo"
echo
exec "$build/bin/qvcomm-demo"
