#!/bin/bash
# Installs the Hershey stroke fonts used to synthesise ink (Debian package).
set -e
if dpkg -s hershey-fonts-data >/dev/null 2>&1; then
  exit 0
fi
SUDO=""
if [ "$(id -u)" != "0" ]; then SUDO=sudo; fi
$SUDO apt-get -o DPkg::Lock::Timeout=600 update -qq
$SUDO apt-get -o DPkg::Lock::Timeout=600 install -y --no-install-recommends hershey-fonts-data
