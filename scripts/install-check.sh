#!/usr/bin/env bash
# What CI checks of the packages (root, on a machine where ./test.sh has run): built by
# scripts/package.sh and installed with apt (which brings their dependencies), then used as an
# operator with a fresh home would use them: vdcli --version, a demo workspace in the default
# place and an upload export from it, vd under Xvfb until its main window shows, pixmora --batch
# on a picture. Then the same packages with a higher version go over them (the workspace's files
# stay byte for byte), and purging leaves none of the packages' files under /usr or /etc, and the
# operator's workspace where it was.
set -euo pipefail
cd "$(dirname "$0")/.."
[ "$(id -u)" -eq 0 ] || { echo "install-check.sh installs packages: run it as root" >&2; exit 1; }
export DEBIAN_FRONTEND=noninteractive
version=$(sed -n 's/^project(Veldana VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
packages=(veldana pixmora veldana-camera-simulators)

fail() { echo "install-check: $*" >&2; exit 1; }

./scripts/package.sh "$version"
apt-get install -y -q ./dist/*_"${version}"_*.deb >/dev/null

user=vdoperator
home=$(mktemp -d /tmp/vd-operator.XXXXXX)
userdel -r "$user" >/dev/null 2>&1 || true
useradd -d "$home" -M -s /bin/bash "$user"
chown "$user": "$home"
as_operator() { runuser -u "$user" -- env -i HOME="$home" PATH=/usr/bin:/bin LANG=C.UTF-8 "$@"; }
workspace="$home/.local/share/veldana"

echo "== vdcli --version" >&2
[ "$(as_operator vdcli --version)" = "vdcli $version" ] || fail "vdcli --version"
[ "$(as_operator pixmora --version)" = "pixmora $version" ] || fail "pixmora --version"

echo "== a demo workspace in the operator's data folder, and an upload export" >&2
as_operator vdcli demo --applicants 20 >/dev/null
[ -f "$workspace/Data/bmk.db" ] || fail "no database in $workspace"
as_operator vdcli export-upload "$home/up.zip" --all >/dev/null
[ -f "$home/up[1].zip" ] || fail "no upload package"

echo "== vd under Xvfb until its main window shows" >&2
display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true' EXIT
sleep 1
runuser -u "$user" -- env -i HOME="$home" PATH=/usr/bin:/bin LANG=C.UTF-8 DISPLAY="$display" vd >/dev/null 2>&1 &
vd=$!
shown=""
for _ in $(seq 1 60); do
  shown=$(DISPLAY="$display" xdotool search --name '^Veldana\[' 2>/dev/null | head -1 || true)
  [ -n "$shown" ] && break
  sleep 0.5
done
[ -n "$shown" ] || { kill "$vd" 2>/dev/null || true; fail "vd's main window did not show"; }
DISPLAY="$display" xwininfo -id "$shown" | grep -q 'Map State: IsViewable' || fail "vd's window is not shown"
kill -TERM "$vd"
wait "$vd" 2>/dev/null || true

echo "== pixmora --batch on a picture" >&2
cp /usr/share/icons/hicolor/256x256/apps/pixmora.png "$home/picture.png"
chown "$user": "$home/picture.png"
mkdir -p "$home/out" && chown "$user": "$home/out"
as_operator pixmora --batch --format jpg --out "$home/out" "$home/picture.png" >/dev/null
[ -s "$home/out/picture.jpg" ] || fail "pixmora wrote no picture"

echo "== an upgrade over itself" >&2
before=$(cd "$workspace" && find . -type f -print0 | sort -z | xargs -0 sha256sum)
./scripts/package.sh "${version}.1" >/dev/null
apt-get install -y -q ./dist/*_"${version}.1"_*.deb >/dev/null
for p in "${packages[@]}"; do
  [ "$(dpkg-query -W -f='${Version}' "$p")" = "${version}.1" ] || fail "$p was not upgraded"
done
[ "$(as_operator vdcli --version)" = "vdcli $version" ] || fail "vdcli after the upgrade"
after=$(cd "$workspace" && find . -type f -print0 | sort -z | xargs -0 sha256sum)
[ "$before" = "$after" ] || fail "the upgrade changed the workspace"

echo "== purged" >&2
owned=$(dpkg -L "${packages[@]}" | sort -u)
apt-get purge -y -q "${packages[@]}" >/dev/null
while IFS= read -r path; do
  [ -f "$path" ] && fail "left behind: $path"
done <<<"$owned"
[ ! -e /etc/veldana ] || [ -z "$(find /etc/veldana -type f)" ] || fail "left behind under /etc/veldana"
[ -f "$workspace/Data/bmk.db" ] || fail "the purge removed the operator's workspace"
userdel "$user" >/dev/null 2>&1 || true
rm -rf "$home"
echo "install-check: installed, used, upgraded and purged" >&2
