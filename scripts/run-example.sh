#!/bin/sh
# Builds the simulator (the program only, not the test suites) and runs an
# example netlist (default: examples/divider.net).
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ZV_BUILD_DIR:-$root/build}
"$root/scripts/install-deps.sh"
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/zvkelvosim-ccache}
cmake -S "$root" -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target zvkelvosim -j "${ZV_JOBS:-$(nproc)}"
echo "The program is $build/zvkelvosim"
netlist=${1:-$root/examples/divider.net}
# The run happens in its own folder: name the netlist by its full path first.
case $netlist in
/*) ;;
*) netlist="$(pwd)/$netlist" ;;
esac
mkdir -p "$build/example-run"
cd "$build/example-run"
status=0
"$build/zvkelvosim" "$netlist" || status=$?
echo "Results are in $build/example-run: the rawfile quorix.raw (exit status $status)"
exit $status
