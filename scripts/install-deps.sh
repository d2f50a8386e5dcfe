#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, and unpacks CImg.h
# header-only from its package. Does nothing that is already done.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)

pkgs=(build-essential cmake pkg-config picojson-dev liblodepng-dev librapidxml-dev
      libopenblas-dev googletest libgtest-dev libgmock-dev libbenchmark-dev python3
      clang libclang-rt-dev)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# CImg is used header-only: take CImg.h out of the Debian package without its
# X11/OpenCV dependencies.
cimg_dir="$top/third_party/cimg"
if [ ! -f "$cimg_dir/CImg.h" ]; then
  tmp=$(mktemp -d)
  (cd "$tmp" && apt-get download cimg-dev >/dev/null 2>&1 || { $SUDO apt-get update -qq && apt-get download cimg-dev; })
  dpkg-deb -x "$tmp"/cimg-dev_*.deb "$tmp/x"
  mkdir -p "$cimg_dir"
  cp "$tmp/x/usr/include/CImg.h" "$cimg_dir/CImg.h"
  rm -rf "$tmp"
fi

# The text recognizer's BLAS: OpenBLAS built without threads, linked
# statically from its Debian package, so that the worker never starts the
# idle thread pool (and its buffers) of the threaded build.
blas_dir="$top/third_party/openblas-serial"
if [ ! -f "$blas_dir/lib/libopenblas.a" ]; then
  tmp=$(mktemp -d)
  (cd "$tmp" && apt-get download libopenblas-serial-dev >/dev/null 2>&1 || { $SUDO apt-get update -qq && apt-get download libopenblas-serial-dev; })
  dpkg-deb -x "$tmp"/libopenblas-serial-dev_*.deb "$tmp/x"
  mkdir -p "$blas_dir/lib" "$blas_dir/include"
  cp -L "$tmp/x/usr/lib/x86_64-linux-gnu/openblas-serial/libopenblas.a" "$blas_dir/lib/libopenblas.a"
  cp "$tmp"/x/usr/include/x86_64-linux-gnu/openblas-serial/*.h "$blas_dir/include/"
  rm -rf "$tmp"
fi
