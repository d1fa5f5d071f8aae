#!/usr/bin/env bash
# Installs what the build and the tests need (Debian packages), when missing,
# and the further packages named as arguments.
set -euo pipefail
packages=(cmake g++ make libgtest-dev zlib1g-dev pkg-config libgraphviz-dev libexpat1-dev "$@")
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update
  $SUDO apt-get install -y "${missing[@]}"
fi
