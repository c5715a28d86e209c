#!/usr/bin/env bash
# Installs every Debian package that the build, the tests and the benchmarks need.
# Idempotent: when everything is present it prints nothing and touches nothing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache lld pkgconf git python3 patch
  clang-14 libclang-rt-14-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libspdlog-dev libfmt-dev nlohmann-json3-dev libplist-dev libplist++-dev
  nettle-dev zlib1g-dev libcurl4-openssl-dev libcpp-httplib-dev libasio-dev
  libicu-dev libsqlite3-dev uuid-dev libexpat1-dev
  libpng-dev libjpeg-dev libgif-dev libqrencode-dev
  libcairo2-dev libpango1.0-dev libfribidi-dev fonts-noto-cjk fonts-dejavu-core fonts-noto-color-emoji libzbar-dev
  imagemagick libjpeg-turbo-progs libimage-exiftool-perl
  libavcodec-dev libavutil-dev libswscale-dev
  libunwind-dev libdw-dev
  libegl-dev libgles-dev libegl1-mesa-dev libgles2-mesa-dev libgl1-mesa-dri
  libprotobuf-dev protobuf-compiler
  python3-kiwisolver
  libgumbo-dev
  duktape-dev
  librsvg2-bin
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "setup: installing ${missing[*]}"
if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
