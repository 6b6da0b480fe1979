#!/bin/sh
# Installs the Debian packages the build and the tests need; quiet and quick
# when everything is already present.
set -e
packages="g++ clang cmake ninja-build ccache pkg-config libgtest-dev libgmock-dev libbenchmark-dev
liblapack-dev libblas-dev libfftw3-dev bison flex libsuitesparse-dev ngspice atlc python3 python3-numpy python3-scipy python3-scikit-rf"
missing=""
for p in $packages; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done
[ -z "$missing" ] && exit 0
echo "install-deps: installing$missing"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends $missing
