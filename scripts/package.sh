#!/usr/bin/env bash
# Builds the Debian packages into dist/ from a Release build with the prefix /usr
# (build-package/): veldana (the client and what it loads), pixmora (the bulk image
# converter) and veldana-camera-simulators (our stand-ins for the camera makers' libraries
# over the simulated camera). Their dependencies are computed from the binaries by
# dpkg-shlibdeps. Each package is checked by lintian; an error stops the script.
#   scripts/package.sh [VERSION]     (default: the project's version; CI passes a higher one
#                                     to try an upgrade)
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh

build=build-package
version=${1:-$(sed -n 's/^project(Veldana VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)}
arch=$(dpkg --print-architecture)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)

if [ ! -f "$build/build.ninja" ]; then
  if [ -z "${CXX:-}" ] && command -v clang++ >/dev/null && command -v clang >/dev/null; then
    export CC=clang CXX=clang++
  fi
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
    -DVD_BUILD_TESTS=OFF -DVD_BUILD_BENCH=OFF
fi
cmake --build "$build" -j "$(nproc)" --target programs

rm -rf "$build/stage" dist
mkdir -p dist

# The package of a component: staged, stripped, documented, its control file written.
#   make_package COMPONENT PACKAGE SECTION "SUMMARY" "DESCRIPTION" [EXTRA-DEPENDS] [EXTRA-RECOMMENDS]
make_package() {
  local component=$1 package=$2 section=$3 summary=$4 description=$5 extra=${6:-} extraRecommends=${7:-}
  local stage="$PWD/$build/stage/$package"
  DESTDIR="$stage" cmake --install "$build" --component "$component" >/dev/null
  # Debian ships binaries without their symbol tables.
  find "$stage" -type f \( -perm -u+x -o -name '*.so' \) -print0 |
    while IFS= read -r -d '' f; do
      if file -b "$f" | grep -q ELF; then
        strip --strip-unneeded --remove-section=.comment --remove-section=.note "$f"
        chmod 0644 "$f"
        case "$f" in *.so) ;; *) chmod 0755 "$f" ;; esac
      fi
    done
  local doc="$stage/usr/share/doc/$package"
  mkdir -p "$doc"
  cp packaging/copyright "$doc/copyright"
  sed "s/@PACKAGE@/$package/; s/@VERSION@/$version/; s/@DATE@/$(date -R -d @"${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || date +%s)}")/" \
    packaging/changelog.in | gzip -9n >"$doc/changelog.gz"
  # Manual pages are compressed, as Debian keeps them.
  find "$stage/usr/share/man" -type f -name '*.[0-9]' -exec gzip -9n {} + 2>/dev/null || true

  # Dependencies from the binaries; the camera plug-ins' own libraries (the makers', or our
  # stand-ins in veldana-camera-simulators) are not depended on.
  local binaries=() depends="" recommends=""
  mapfile -t binaries < <(find "$stage" -type f -exec sh -c 'file -b "$1" | grep -q ELF' _ {} \; -print | sort)
  if [ ${#binaries[@]} -gt 0 ]; then
    local plugins=() others=()
    for b in "${binaries[@]}"; do
      case "$(basename "$b")" in libsnap*.so) plugins+=("$b") ;; *) others+=("$b") ;; esac
    done
    local work
    work=$(mktemp -d)
    mkdir -p "$work/debian"
    printf 'Source: %s\n\nPackage: %s\nArchitecture: any\n' "$package" "$package" >"$work/debian/control"
    local args=(-O --ignore-missing-info -l"$PWD/$build/stage/veldana-camera-simulators/usr/lib/$multiarch/veldana"
                -l"$stage/usr/lib/$multiarch/veldana")
    local found
    found=$(cd "$work" && dpkg-shlibdeps "${args[@]}" -dDepends "${others[@]}" \
            ${plugins:+-dRecommends "${plugins[@]}"} 2>"$work/warnings" || { cat "$work/warnings" >&2; exit 1; })
    depends=$(printf '%s\n' "$found" | sed -n 's/^shlibs:Depends=//p')
    recommends=$(printf '%s\n' "$found" | sed -n 's/^shlibs:Recommends=//p')
    rm -rf "$work"
  fi
  [ -n "$extra" ] && depends="${depends:+$depends, }$extra"
  [ -n "$extraRecommends" ] && recommends="${recommends:+$recommends, }$extraRecommends"

  mkdir -p "$stage/DEBIAN"
  (cd "$stage" && find usr -type f -print0 | sort -z | xargs -0 md5sum) >"$stage/DEBIAN/md5sums"
  local size
  size=$(du -sk --exclude=DEBIAN "$stage" | cut -f1)
  {
    echo "Package: $package"
    echo "Version: $version"
    echo "Architecture: $arch"
    echo "Maintainer: Veldana developers <veldana@example.org>"
    echo "Installed-Size: $size"
    [ -n "$depends" ] && echo "Depends: $depends"
    [ -n "$recommends" ] && echo "Recommends: $recommends"
    echo "Section: $section"
    echo "Priority: optional"
    echo "Description: $summary"
    printf '%s\n' "$description" | fold -s -w 78 | sed 's/^/ /; s/^ $/ ./'
  } >"$stage/DEBIAN/control"
  for script in packaging/$package.*; do
    [ -e "$script" ] || continue
    install -m 0755 "$script" "$stage/DEBIAN/${script##*.}"
  done
  find "$stage" -type d -exec chmod 0755 {} +
  dpkg-deb --root-owner-group -Zxz --build "$stage" "dist/${package}_${version}_${arch}.deb" >/dev/null
  echo "dist/${package}_${version}_${arch}.deb"
}

# The stand-ins first: the client's plug-ins are checked against them.
make_package cameras veldana-camera-simulators misc \
  "camera makers' libraries simulated, for training rooms" \
  "Stand-ins for the camera makers' libraries that the Veldana client's camera plug-ins load, over one simulated camera that photographs a drawn head-and-shoulders scene. A training room installs them to practise photographing applicants; an office with real cameras installs the makers' libraries instead."
make_package client veldana utils \
  "client of the teaching-qualification certification service" \
  "The program with which a local certification office registers applicants for a teaching-qualification certificate and exchanges their data with the national certification service: applicant records, photographs with automatic passport portraits, checks, Excel lists, certificates and receipts, upload packages, merges and backups. vd opens the window; vdcli does the same work from a terminal or a script." \
  "opencv-data, qt6-qpa-plugins" "fonts-arphic-uming, fonts-noto-cjk, qt6-translations-l10n"
make_package pixmora pixmora graphics \
  "bulk image converter" \
  "Converts many pictures at once between JPEG, BMP, PCX, GIF, PNG and TIFF, resizing, rotating, renaming and watermarking them, in a window or from the command line (pixmora --batch)." \
  "qt6-qpa-plugins" "qt6-translations-l10n"

# The desktop files and manual pages as the desktop and man read them.
desktop-file-validate packaging/desktop/*.desktop
appstreamcli validate --no-net packaging/desktop/*.metainfo.xml
for page in "$build"/man/*.1; do
  warnings=$(LANG=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
  if [ -n "$warnings" ]; then
    echo "$page: $warnings" >&2
    exit 1
  fi
done

status=0
for deb in dist/*.deb; do
  if ! lintian --fail-on error "$deb"; then
    status=1
  fi
done
exit $status
