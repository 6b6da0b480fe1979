#!/bin/sh
# Runs the DC and AC comparison with ngspice on the program in build/ (or
# $ZV_BUILD_DIR), building it first. Extra arguments go to spice_compare.py,
# for example: --dc-sizes 10000 --only dc --timeout 300
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ZV_BUILD_DIR:-$root/build}
command -v ngspice >/dev/null || "$root/scripts/install-deps.sh"
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/zvkelvosim-ccache}
cmake -S "$root" -B "$build" -G Ninja -DZV_BUILD_BENCH=ON >/dev/null
cmake --build "$build" --target spice_compare -j "${ZV_JOBS:-4}"
exec python3 "$root/bench/spice_compare.py" --program "$build/zvkelvosim" "$@"
