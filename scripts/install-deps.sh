#!/usr/bin/env bash
# Installs everything the build and the tests need on a fresh Debian 12 machine
# (run as root). Safe to run again: it installs only what is missing.
set -euo pipefail

packages=(
  cmake ninja-build pkg-config g++ clang libclang-rt-14-dev
  g++-mingw-w64-i686 binutils-mingw-w64-i686
  wine wine32:i386 xvfb xauth x11-utils xdotool imagemagick
  libdeflate-dev zlib1g-dev libz-mingw-w64-dev googletest libgtest-dev libcli11-dev libssl-dev
  zip unzip 7zip libarchive-tools osslsigncode openssl mtools nsis time
  python3 python3-pytest dpkg-dev icoutils help2man lintian
  # the decoder's tests and fuzz target again as i386 (-m32): the stub's variant
  # (libdeflate for them is compiled from the source fetched below: an i386
  # libdeflate-dev beside the native one would give two versions to the
  # version checks of this script and of cmake/libdeflate-windows.cmake)
  gcc-multilib g++-multilib zlib1g-dev:i386
)

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
  apt_updated=0
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# sfxmake.exe links libdeflate built for Windows from Debian's own source
# package, of exactly the version of the native libdeflate-dev, so that both
# builders compress alike (cmake/libdeflate-windows.cmake checks the version
# again). The sources come from the machine's Debian mirror: a deb-src
# stanza is added beside each Debian stanza when there is none.
# (the native architecture's package: a foreign one may be installed beside it)
libdeflate_version=$(dpkg-query -W -f='${Version}' "libdeflate-dev:$(dpkg --print-architecture)")
libdeflate_upstream=${libdeflate_version#*:}
libdeflate_upstream=${libdeflate_upstream%-*}
source_root=/usr/local/src/korvel
libdeflate_source=$source_root/libdeflate-$libdeflate_upstream
if ! head -n 1 "$libdeflate_source/debian/changelog" 2>/dev/null | grep -qF "($libdeflate_version)"; then
  if ! grep -rqs '^\(Types:.*\)\?deb-src' /etc/apt/sources.list /etc/apt/sources.list.d/; then
    if [ -f /etc/apt/sources.list.d/debian.sources ]; then
      sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources \
        > /etc/apt/sources.list.d/korvel-debian-src.sources
    else
      grep -s '^deb \(\[[^]]*\] \)\?https\?://[^ ]*debian\.org/' /etc/apt/sources.list |
        sed 's/^deb /deb-src /' > /etc/apt/sources.list.d/korvel-debian-src.list
    fi
    apt-get update -qq
  fi
  rm -rf "$libdeflate_source"
  mkdir -p "$source_root"
  (cd "$source_root" && apt-get source -qq "libdeflate=$libdeflate_version")
fi
