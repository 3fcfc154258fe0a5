#!/usr/bin/env bash
# The Debian package on this machine: builds it with CPack from the build
# tree, removes any installed lumivane first, installs the .deb with apt,
# checks its files, dependencies, desktop entry and AppStream data, runs the
# whole-system cast against the installed programs from an empty read-only
# working directory, and purges the package again (nothing packaged is left
# under /usr or /etc). The package is purged on every way out.
#   deb_install_test.sh <build dir> <whole-system test binary>
# Exit 77: skipped (needs root, apt and the validators).
set -uo pipefail
build=$(cd "$1" && pwd)
e2e=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
id=$(sed -n 's/^LUMIVANE_DESKTOP_ID:STRING=//p' "$build/CMakeCache.txt")
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")

if [ "$(id -u)" -ne 0 ]; then echo "needs root to install packages"; exit 77; fi
for tool in apt-get dpkg-deb dpkg-shlibdeps cpack desktop-file-validate appstreamcli file mount; do
  command -v "$tool" >/dev/null || { echo "needs $tool"; exit 77; }
done

export DEBIAN_FRONTEND=noninteractive
apt_opts=(-y -q -o DPkg::Lock::Timeout=600)
scratch=$(mktemp -d /tmp/lumivane-deb-XXXXXX)
workdir=$scratch/cwd
failures=0

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

installed() { dpkg-query -W -f='${Status}' lumivane 2>/dev/null | grep -qv 'not-installed'; }

purge() {
  if installed; then apt-get purge "${apt_opts[@]}" lumivane >/dev/null; fi
}

cleanup() {
  purge || true
  mountpoint -q "$workdir" && umount "$workdir"
  rm -rf "$scratch"
}
trap cleanup EXIT

# Whatever an earlier run or a user left installed goes first.
purge || { echo "could not remove the installed lumivane"; exit 1; }

# --- build ------------------------------------------------------------------
arch=$(dpkg --print-architecture)
(cd "$build" && cpack -G DEB --config CPackConfig.cmake -B "$scratch/cpack") >"$scratch/cpack.log" 2>&1 \
  || { cat "$scratch/cpack.log"; echo "cpack failed"; exit 1; }
deb=$scratch/cpack/lumivane_${version}_${arch}.deb
[ -f "$deb" ] || { ls "$scratch/cpack"; echo "no $deb"; exit 1; }

depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for lib in libqt5widgets5 libqt5network5 libsdl2 libupnp libavcodec libopus0 libssl3 libsrtp2 libusrsctp libqrencode4 libpng16; do
  [[ $depends == *"$lib"* ]] || fail "Depends lacks $lib"
done

# --- install ----------------------------------------------------------------
apt-get install "${apt_opts[@]}" --no-install-recommends "$deb" >"$scratch/apt.log" 2>&1 \
  || { cat "$scratch/apt.log"; echo "apt install failed"; exit 1; }
installed || { echo "lumivane is not installed after apt install"; exit 1; }
mapfile -t packaged < <(dpkg -L lumivane | while read -r p; do [ -f "$p" ] && echo "$p"; done | sort)
printf '%s\n' "${packaged[@]}"

expected=(/usr/bin/lumivane /usr/bin/lumivane-send
  /usr/share/applications/$id.desktop /usr/share/metainfo/$id.metainfo.xml
  /usr/share/icons/hicolor/scalable/apps/$id.svg)
for f in AVTransport ConnectionManager GeneralControl RenderingControl; do
  expected+=("/usr/share/lumivane/${f}_scpd.xml")
done
for s in 16 22 24 32 48 64 128 256 512; do
  png=/usr/share/icons/hicolor/${s}x${s}/apps/$id.png
  expected+=("$png")
  file -b "$png" 2>/dev/null | grep -q "PNG image data, $s x $s" || fail "$png is not a $s x $s PNG"
done
for f in "${expected[@]}"; do
  printf '%s\n' "${packaged[@]}" | grep -qxF "$f" || fail "not packaged: $f"
done
[ ${#packaged[@]} -eq ${#expected[@]} ] || fail "${#packaged[@]} packaged files, ${#expected[@]} expected"
for f in "${packaged[@]}"; do
  case $f in /usr/bin/* | /usr/share/*) ;; *) fail "outside the FHS places: $f" ;; esac
done

desktop-file-validate "/usr/share/applications/$id.desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net "/usr/share/metainfo/$id.metainfo.xml" || fail "appstreamcli validate"

# --- run from an empty read-only working directory ---------------------------
mkdir -p "$workdir"
mount --bind "$workdir" "$workdir" && mount -o remount,bind,ro "$workdir" \
  || { echo "cannot make $workdir read-only"; exit 1; }
cd "$workdir" || exit 1
for prog in lumivane lumivane-send; do
  out=$(HOME=$scratch/home "/usr/bin/$prog" --version 2>&1) || fail "$prog --version exits $?"
  [ "$out" = "$prog $version" ] || fail "$prog --version says '$out'"
  HOME=$scratch/home "/usr/bin/$prog" --help 2>&1 | grep -q "^Usage: $prog" || fail "$prog --help"
done
LUMIVANE_TEST_APP=/usr/bin/lumivane LUMIVANE_TEST_SEND=/usr/bin/lumivane-send LUMIVANE_TEST_WORKDIR=$workdir \
  "$e2e" --gtest_filter='MirroringTest.CastShows*' || fail "the whole-system cast with the installed programs"
[ -z "$(ls -A "$workdir")" ] || fail "files appeared in the working directory: $(ls -A "$workdir")"
cd / || exit 1

# --- purge --------------------------------------------------------------------
purge || fail "apt purge"
installed && fail "still installed after purge"
for f in "${packaged[@]}"; do
  [ -e "$f" ] && fail "left after purge: $f"
done
[ -e /usr/share/lumivane ] && fail "left after purge: /usr/share/lumivane"
find /etc -name '*lumivane*' 2>/dev/null | grep -q . && fail "left under /etc: $(find /etc -name '*lumivane*')"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "the package installs, runs from a read-only working directory and purges cleanly"
