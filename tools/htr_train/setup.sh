#!/bin/sh
# Installs what the training tool needs (system Python, Debian packages only).
set -e
if [ "$(id -u)" = 0 ]; then SUDO=; else SUDO=sudo; fi
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends python3 python3-numpy python3-torch
