#!/bin/sh
# Configures and builds into build/ (or $ZV_BUILD_DIR) through ccache, with
# $ZV_JOBS parallel jobs (every core when it is not set).
# Extra arguments go to the CMake configure step (for example -DZV_SANITIZE=ON).
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ZV_BUILD_DIR:-$root/build}
jobs=${ZV_JOBS:-$(nproc)}
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/zvkelvosim-ccache}
cmake -S "$root" -B "$build" -G Ninja "$@" >/dev/null
cmake --build "$build" -j "$jobs"
