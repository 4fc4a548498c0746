#!/usr/bin/env bash
# Installs every Debian package that the build, the program and the tests need.
# Idempotent: packages already present are skipped, and apt is not touched at all
# when nothing is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config ccache lld
  qt6-base-dev qt6-base-dev-tools libqt6printsupport6 qt6-qpa-plugins
  libsqlcipher-dev sqlcipher libssl-dev
  libxml2-dev libzip-dev zlib1g-dev zip unzip libjpeg62-turbo-dev libfreexl-dev libxlsxwriter-dev
  libpng-dev libtiff-dev libgif-dev libfreetype-dev libfontconfig-dev libsodium-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  fonts-noto-cjk fonts-arphic-uming fonts-wqy-zenhei qt6-translations-l10n xvfb xauth zip p7zip-full
  faketime clang libclang-rt-14-dev poppler-utils libgphoto2-dev
  qt6-multimedia-dev libqt6multimediawidgets6 libxml2-utils
  libvips-tools graphicsmagick libjpeg-turbo-progs
  libopencv-objdetect-dev libopencv-imgproc-dev opencv-data
  postgresql libpq-dev
  liblcms2-dev
  dpkg-dev file lintian desktop-file-utils appstream man-db xdotool x11-utils
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}" >&2
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
