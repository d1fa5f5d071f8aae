#!/usr/bin/env bash
# Builds the Debian package of the program with cpack and checks it: the
# package installs with apt-get, its `tavik --help` runs and succeeds, its
# manual page is in place, and it is removed again afterwards.
#
#   bash scripts/package.sh     BUILD_DIR=dir builds there instead of
#                               build-package/; KEEP_INSTALLED=1 leaves the
#                               package installed; the .deb stays in BUILD_DIR
#
# Installing needs root (or sudo). When a package named tavik is already
# installed, the check stops rather than replace it.
set -euo pipefail
cd "$(dirname "$0")/.."

# dpkg-dev brings dpkg-shlibdeps, which works out the exact library dependencies.
bash scripts/install-deps.sh dpkg-dev
build=$(realpath -m "${BUILD_DIR:-build-package}")
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVIK_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target tavik
rm -f "$build"/tavik_*.deb
(cd "$build" && cpack -G DEB)
debs=("$build"/tavik_*.deb)
[ -f "${debs[0]}" ] || { echo "package: cpack wrote no tavik_*.deb" >&2; exit 1; }
deb=${debs[0]}
dpkg-deb --info "$deb"
dpkg-deb --contents "$deb"

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
if dpkg -s tavik >/dev/null 2>&1; then
  echo "package: a tavik package is already installed; not touching it" >&2
  exit 1
fi
# Run the installed program from a directory of its own, away from the build.
scratch=$(mktemp -d "${TMPDIR:-/tmp}/tavik-package-XXXXXX")
cleanup() {
  cd /
  rm -rf "$scratch"
  if [ "${KEEP_INSTALLED:-0}" != 1 ] && dpkg -s tavik >/dev/null 2>&1; then
    $SUDO apt-get remove -y tavik >/dev/null
  fi
}
trap cleanup EXIT
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y "$deb"
cd "$scratch"
[ "$(command -v tavik)" = /usr/bin/tavik ] || { echo "package: tavik is not /usr/bin/tavik" >&2; exit 1; }
TERM=xterm tavik --help >help.out 2>&1 || { cat help.out; echo "package: tavik --help failed" >&2; exit 1; }
grep -q '^\[tavik\] Tavik version ' help.out || { cat help.out; echo "package: no banner" >&2; exit 1; }
grep -q -- '--help	display this list of options' help.out || {
  cat help.out; echo "package: no option listing" >&2; exit 1; }
[ -f /usr/share/man/man1/tavik.1 ] || { echo "package: the manual page is missing" >&2; exit 1; }
head -n 1 help.out
echo "package: $(basename "$deb") installs and runs tavik --help"
