#!/bin/sh
# Installs from Debian what the build, make test, make demo and the Debian
# packages need, where it is missing, so that on a fresh Debian machine
# `make test` does all the set-up. Nothing happens when everything is there
# (a few file tests), or with SETUP=no given to make. As root it runs
# apt-get; otherwise sudo where that asks for no password; else it names
# the packages to install and goes on (the build then stops where a needed
# one is missing, and tests that need an optional one are skipped).
set -eu

need=""
command -v cmake >/dev/null 2>&1 || need="$need cmake"
command -v g++ >/dev/null 2>&1 || need="$need g++"
command -v make >/dev/null 2>&1 || need="$need make"
[ -x /usr/bin/python3 ] || need="$need python3"
[ -f /usr/include/gtest/gtest.h ] || need="$need libgtest-dev"
# The Python module: pybind11 and the headers of Debian's python3.
[ -f /usr/include/pybind11/pybind11.h ] || need="$need pybind11-dev"
ls /usr/include/python3*/Python.h >/dev/null 2>&1 || need="$need python3-dev"
# pip install of the tree (python.pip): setuptools, wheel and venv.
/usr/bin/python3 -c 'import setuptools, wheel, ensurepip' >/dev/null 2>&1 ||
  need="$need python3-setuptools python3-wheel python3-venv"
# Dask distributed, for the test of the recipe that packs shards on a cluster.
/usr/bin/python3 -c 'import distributed' >/dev/null 2>&1 || need="$need python3-distributed"
# The manual page's test reads the page through groff and col.
command -v groff >/dev/null 2>&1 || need="$need groff-base"
command -v col >/dev/null 2>&1 || need="$need bsdextrautils"
# Debian packages (make package, make test-package): dpkg-shlibdeps and file
# for CPack, pkg-config for the test's C program.
command -v dpkg-shlibdeps >/dev/null 2>&1 || need="$need dpkg-dev"
command -v file >/dev/null 2>&1 || need="$need file"
command -v pkg-config >/dev/null 2>&1 || need="$need pkg-config"

[ -n "$need" ] || exit 0
if ! command -v apt-get >/dev/null 2>&1; then
  echo "setup: not a Debian system; install the equivalents of:$need" >&2
  exit 0
fi
if [ "$(id -u)" -eq 0 ]; then
  sudo=""
elif command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
  sudo="sudo"
else
  echo "setup: run as root, or install them first: apt-get install -y$need" >&2
  exit 0
fi
echo "setup: installing$need"
$sudo apt-get update
# shellcheck disable=SC2086
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y $need
