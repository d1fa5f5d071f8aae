#!/usr/bin/env bash
# Installs what is needed, builds, writes the full sample game into a fresh
# temporary directory, and shows the main jobs on it: decompiling dialogues
# into D and TRA files, compiling a D file, listing effects, writing a TP2
# script that re-creates a mod's texts, installing two small mods through
# copies of the program named Setup-MyMod and Setup-Wayfarer (the second adds
# a kit, a song and script extensions, in English or German), and
# uninstalling them again.
#
#   bash scripts/demo.sh    KEEP=1 keeps the sample game directory;
#                           BUILD_DIR=dir builds there instead of build/,
#                           BUILD_TYPE=Debug (or another CMake build type)
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
build=$(realpath -m "${BUILD_DIR:-build}")
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" >/dev/null
cmake --build "$build" -j"$(nproc)" --target tavik tavik-sample-game

game=$(mktemp -d "${TMPDIR:-/tmp}/tavik-demo-XXXXXX")
if [ "${KEEP:-0}" != 1 ]; then trap 'rm -rf "$game"' EXIT; fi
tavik="$build/tavik"
"$build/tavik-sample-game" --full "$game"
cd "$game"
mkdir -p out

step() { printf '\n\033[1m==> %s\033[0m\n' "$*"; }
show() { for f in "$@"; do printf -- '--- %s\n' "$f"; cat "$f"; done; }
fail() { echo "demo: $*" >&2; exit 1; }
# Runs the program without the lines every run starts with (its banner and
# the game files it loaded), which the first step shows once.
quiet() {
  "$tavik" "$@" 2>&1 | { grep -a -v -e '^\[.*\] Tavik version' -e '^\[\./chitin\.key\]' \
    -e '^\[\./dialogf\?\.tlk\]' || true; }
}
# The checksums of the game's files, the mods' own files and what the runs
# write about themselves aside.
game_sums() {
  find . -type f ! -path './out/*' ! -path './mymod/*' ! -path './wayfarer/*' \
    ! -name Tavik.log ! -name Tavik.log.bak ! -name '*.DEBUG' ! -name 'Setup-*' -print0 | sort -z | xargs -0 sha256sum
}

step "The game: its archives and resources"
"$tavik" --list-biffs --list-files

step "Decompile the archived dialogue GUARD.DLG into coupled D and TRA files"
quiet --trans --out out GUARD.DLG
show out/GUARD.D out/GUARD.TRA

step "Decompile the innkeeper's dialogue: weights out of order, a journal note, replies into GUARD"
quiet --noheader --out out INNKEEP.DLG
show out/INNKEEP.D

step "Compile the mod's D file with its translations (new texts go to out/dialog[f].tlk)"
quiet --out out --tlkout out/dialog.tlk --ftlkout out/dialogf.tlk mymod/guard.d mymod/english.tra
[ -s out/MYSAGE.DLG ] && [ -s out/GUARD.DLG ] || fail "the compiled dialogues are missing"

step "Decompile the new dialogue again, with the new string table"
quiet --tlkin out/dialog.tlk --ftlkin out/dialogf.tlk --noheader --out out ./out/MYSAGE.DLG
show out/MYSAGE.D

step "The effects of an item and of an effect file, by name"
quiet --list-eff RING01.ITM --list-eff NOSLEEP.EFF

step "A TP2 script that re-creates the texts above entry 12 of the files in override/"
"$tavik" --automate override --automate-min 12 --textout out/recreate.tp2 >/dev/null
show out/recreate.tp2
grep -q 'SAY 0x264 ~The old well~' out/recreate.tp2 || fail "the area's texts are missing"

game_sums >out/before.sum

step "Install the mod: a copy of the program named Setup-MyMod finds MYMOD.TP2"
cp "$tavik" Setup-MyMod
./Setup-MyMod --yes </dev/null
show Tavik.log
grep -q '~MYMOD.TP2~ #0 #0' Tavik.log || fail "the first component was not installed"
grep -q '~MYMOD.TP2~ #0 #1' Tavik.log || fail "the second component was not installed"
[ -s override/SW1H01.ITM ] || fail "the patched item is missing"
[ -s override/MYSAGE.DLG ] || fail "the compiled dialogue is missing"
quiet --list-eff SW1H01.ITM

step "The installed dialogue, read back with the game's updated string tables"
quiet --noheader --out out MYSAGE.DLG
show out/MYSAGE.D

step "Install the Wayfarer in English (answer 0; 1 is German): an item, a D file, scripts, a kit, a song"
cp "$tavik" Setup-Wayfarer
printf '0\n' | ./Setup-Wayfarer --yes >out/wayfarer.txt
grep -a -e '^Installing' -e '^SUCCESSFULLY' -e 'ERROR' out/wayfarer.txt
show Tavik.log
for c in 0 1 2 3 4; do grep -q "~WAYFARER.TP2~ #0 #$c" Tavik.log || fail "Wayfarer component $c was not installed"; done
printf -- '--- the new rows of override/kitlist.2da, LUABBR.2DA and songlist.2da\n'
tail -n 1 override/kitlist.2da override/LUABBR.2DA override/songlist.2da
grep -q 'WAYFARER' override/kitlist.2da || fail "the kit is missing"
[ -s music/wfroad.mus ] || fail "the song is missing"
grep -q 'WF_Seen' override/AR0300.BCS || fail "the area script was not extended"

step "Uninstall both mods again, newest first"
printf '0\n' | ./Setup-Wayfarer --uninstall >out/wayfarer.txt
grep -a -e '^SUCCESSFULLY' -e 'ERROR' out/wayfarer.txt
./Setup-MyMod --uninstall </dev/null
show Tavik.log
if grep -q '^~' Tavik.log; then fail "components are still installed"; fi
[ ! -e override/SW1H01.ITM ] || fail "the patched item was not removed"
[ ! -e override/MYSAGE.DLG ] || fail "the compiled dialogue was not removed"
[ ! -e music/wfroad.mus ] || fail "the song was not removed"
# The string tables keep the texts the mods added; every other file is back.
game_sums | grep -v ' ./dialogf\?.tlk$' >out/after.sum
grep -v ' ./dialogf\?.tlk$' out/before.sum | diff - out/after.sum || fail "the game's files are not as before"
echo "Every game file is as it was before (the string tables keep the new texts)."

if [ "${KEEP:-0}" = 1 ]; then
  step "Done: the sample game is in $game (the setup runs logged to SETUP-*.DEBUG)"
else
  step "Done (KEEP=1 keeps the sample game directory)"
fi
