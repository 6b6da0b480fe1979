#!/bin/sh
# Installs what is missing, builds, and runs every test. Fails on any failing test.
# $ZV_JOBS limits the parallel build and test jobs (every core when it is not set).
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
# No include may run up the folder order of src/README.md.
python3 "$root/scripts/check_includes.py"
"$root/scripts/build.sh" "$@"
build=${ZV_BUILD_DIR:-$root/build}
cd "$build"
ctest --output-on-failure -j "${ZV_JOBS:-$(nproc)}"
