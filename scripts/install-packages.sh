#!/usr/bin/env bash
# Installs every Debian package that Kiv builds, runs and tests with.
# Idempotent: packages already installed cost nothing.
set -euo pipefail

PACKAGES=(
  build-essential g++ cmake ninja-build pkg-config ccache mold
  qtbase5-dev qttools5-dev qttools5-dev-tools libqt5webkit5-dev
  libboost-dev libboost-filesystem-dev libboost-system-dev
  libsqlite3-dev sqlite3 libtag1-dev libssl-dev libupnp-dev liblua5.1-0-dev
  zlib1g-dev libminizip-dev
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libswresample-dev ffmpeg
  libtinyxml-dev libcurl4-openssl-dev libexiv2-dev bison flex libfl-dev libpam0g-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang-14 libclang-rt-14-dev
  python3 curl socat xxd netcat-openbsd iproute2 util-linux procps xdg-user-dirs systemd sysstat stress-ng lighttpd openssl desktop-file-utils
  xvfb xauth xdotool libudev-dev xdg-utils
  libx11-dev libqt5x11extras5-dev
  libimage-exiftool-perl
  python3-mutagen
  qt5-image-formats-plugins
  libsystemd-dev libxss-dev
  inotify-tools
  strace
  libxml2-utils
  time
  libgif-dev
  libturbojpeg0-dev libjpeg-turbo-progs
  fonts-dejavu-core
  imagemagick
  xmltv-util
  zzuf
  libavfilter-dev
  netcat-openbsd
  sox
  flvmeta
  libopencore-amrnb-dev
  libvo-amrwbenc-dev
  tcpdump
  wrk
  locales
  zip unzip
  gupnp-tools
  minidlna gerbera
  qtwebengine5-dev
  miniupnpd miniupnpd-nftables nftables miniupnpc
  vlc-bin vlc-plugin-base
  gmediarender
  mpv
  python3-gi gir1.2-gupnp-1.6 gir1.2-gupnp-av-1.0
  graphviz
  gupnp-dlna-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-libav
  # V4L2 cameras and analog tuners, and the small virtual machine (a kernel of
  # its own, with the vivid test driver) in which the tests try them.
  libavdevice-dev v4l-utils
  qemu-system-x86 linux-image-amd64 busybox-static cpio kmod xz-utils
)

# Peer servers that only benchmarks and tests start, each with its own configuration
# inside a network namespace. When this script installs one, it does not
# leave it enabled or running as a service of the machine.
PEER_SERVICES=(lighttpd minidlna gerbera miniupnpd)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-packages: all ${#PACKAGES[@]} packages present"
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "install-packages: installing ${missing[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"

for service in "${PEER_SERVICES[@]}"; do
  if printf '%s\n' "${missing[@]}" | grep -qx "$service" && command -v systemctl >/dev/null; then
    if [ -d /run/systemd/system ]; then
      $SUDO systemctl disable --now "$service" >/dev/null 2>&1 || true
    else
      $SUDO systemctl disable "$service" >/dev/null 2>&1 || true
    fi
  fi
done
