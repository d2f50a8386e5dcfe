#!/bin/bash
# Installs FreeType and the math and text fonts the printed-symbol builder
# renders (Debian packages).
set -e
pkgs=(libfreetype-dev fonts-lmodern fonts-stix fonts-texgyre-math fonts-dejavu-extra
  fonts-texgyre fonts-freefont-otf fonts-linuxlibertine fonts-urw-base35 fonts-noto-core
  fonts-ebgaramond fonts-crosextra-caladea)
missing=()
for p in "${pkgs[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then exit 0; fi
SUDO=""
if [ "$(id -u)" != "0" ]; then SUDO=sudo; fi
$SUDO apt-get -o DPkg::Lock::Timeout=600 update -qq
$SUDO apt-get -o DPkg::Lock::Timeout=600 install -y --no-install-recommends "${missing[@]}"
