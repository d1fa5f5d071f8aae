#!/usr/bin/env bash
# Installs what is needed, builds, writes a small sample game into a fresh
# temporary directory, and shows the main jobs on it: decompiling a dialogue
# into D and TRA files, compiling a D file, installing a small mod through a
# copy of the program named Setup-MyMod, and uninstalling it again.
#
#   bash scripts/demo.sh    KEEP=1 keeps the sample game directory;
#                           BUILD_DIR=dir builds there instead of build/,
#                           BUILD_TYPE=Debug (or another CMake build type)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

bash scripts/install-deps.sh
build=$(realpath -m "${BUILD_DIR:-build}")
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" >/dev/null
cmake --build "$build" -j"$(nproc)" --target tavik tavik-sample-game

game=$(mktemp -d "${TMPDIR:-/tmp}/tavik-demo-XXXXXX")
if [ "${KEEP:-0}" != 1 ]; then trap 'rm -rf "$game"' EXIT; fi
tavik="$build/tavik"
"$build/tavik-sample-game" "$game"
cd "$game"
mkdir -p out

step() { printf '\n\033[1m==> %s\033[0m\n' "$*"; }
show() { for f in "$@"; do printf -- '--- %s\n' "$f"; cat "$f"; done; }
fail() { echo "demo: $*" >&2; exit 1; }

step "The game: its archives and resources"
"$tavik" --list-biffs --list-files

step "Decompile the archived dialogue GUARD.DLG into coupled D and TRA files"
"$tavik" --trans --out out GUARD.DLG
show out/GUARD.D out/GUARD.TRA

step "Compile the mod's D file with its translations (new texts go to out/dialog[f].tlk)"
"$tavik" --out out --tlkout out/dialog.tlk --ftlkout out/dialogf.tlk mymod/guard.d mymod/english.tra
[ -s out/MYSAGE.DLG ] && [ -s out/GUARD.DLG ] || fail "the compiled dialogues are missing"

step "Decompile the new dialogue again, with the new string table"
"$tavik" --tlkin out/dialog.tlk --ftlkin out/dialogf.tlk --noheader --out out ./out/MYSAGE.DLG
show out/MYSAGE.D

step "Install the mod: a copy of the program named Setup-MyMod finds MYMOD.TP2"
cp "$tavik" Setup-MyMod
./Setup-MyMod --yes </dev/null
show Tavik.log
grep -q '~MYMOD.TP2~ #0 #0' Tavik.log || fail "the first component was not installed"
grep -q '~MYMOD.TP2~ #0 #1' Tavik.log || fail "the second component was not installed"
[ -s override/SW1H01.ITM ] || fail "the patched item is missing"
[ -s override/MYSAGE.DLG ] || fail "the compiled dialogue is missing"
"$tavik" --list-eff SW1H01.ITM

step "The installed dialogue, read back with the game's updated string tables"
"$tavik" --noheader --out out MYSAGE.DLG
show out/MYSAGE.D

step "Uninstall it again"
./Setup-MyMod --uninstall </dev/null
show Tavik.log
if grep -q '^~MYMOD.TP2~' Tavik.log; then fail "components are still installed"; fi
[ ! -e override/SW1H01.ITM ] || fail "the patched item was not removed"
[ ! -e override/MYSAGE.DLG ] || fail "the compiled dialogue was not removed"
ls override

if [ "${KEEP:-0}" = 1 ]; then
  step "Done: the sample game is in $game (the setup runs logged to SETUP-MYMOD.DEBUG)"
else
  step "Done (KEEP=1 keeps the sample game directory)"
fi
