#!/usr/bin/env bash
# Installs everything needed to build, test, benchmark and package the connector on Debian 12
# (the package's dependencies are read by dpkg-shlibdeps, from dpkg-dev, which needs file).
# Safe to run again: apt-get skips what is already there.
set -euo pipefail

packages=(
  build-essential g++ cmake ninja-build pkg-config git ca-certificates openssl
  libboost1.81-dev libboost-url1.81-dev
  libssl-dev nlohmann-json3-dev libcurl4-openssl-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev libcpp-httplib-dev
  clang-format python3
  tinyproxy-bin microsocks
  dpkg-dev file
  clang libclang-rt-14-dev
)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${packages[@]}"
