#!/bin/sh
# Builds the simulator and runs an example netlist (default: examples/divider.net).
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"
netlist=${1:-$root/examples/divider.net}
# The run happens in its own folder: name the netlist by its full path first.
case $netlist in
/*) ;;
*) netlist="$(pwd)/$netlist" ;;
esac
mkdir -p "$root/build/example-run"
cd "$root/build/example-run"
status=0
"$root/build/zvkelvosim" "$netlist" || status=$?
echo "results are in $root/build/example-run (exit status $status)"
exit $status
