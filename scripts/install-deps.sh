#!/usr/bin/env bash
# Installs everything RivaZAZa needs to build, test and run its demo on a
# Debian machine. Run as root (or with sudo available).
set -euo pipefail
SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO=sudo; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends \
  cmake g++ make ninja-build pkg-config ca-certificates \
  libsqlite3-dev libxml2-dev libxmlsec1-dev libxmlsec1-openssl \
  libcurl4-openssl-dev libssl-dev libcpp-httplib-dev \
  libgtest-dev libgmock-dev libbenchmark-dev \
  libxml2-utils xmlsec1 openssl libdbd-xbase-perl python3-dbfread \
  clang libclang-rt-dev dpkg-dev file \
  qt6-base-dev qt6-webengine-dev qt6-qpa-plugins libqt6opengl6-dev libgl-dev libqrencode-dev \
  poppler-utils ccache xvfb xauth
