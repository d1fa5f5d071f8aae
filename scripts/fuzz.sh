#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer on the fuzzers and on every library), writes
# their seed corpora, and runs each for a bounded time. Fails on any crash,
# failed check, leak, per-input timeout or out-of-memory.
#
# Environment:
#   FUZZ_SECONDS  time per target (default 20)
#   FUZZ_JOBS     targets run at once (default: the number of cores)
#   FUZZ_TARGETS  space-separated subset of targets (default: all), e.g. "key tlk"
#   FUZZ_BUILD    build directory (default build-fuzz)
#   FUZZ_SEED     libFuzzer seed (default 1, so a run repeats what earlier runs tried)
# Findings are left in $FUZZ_BUILD/run/artifacts, each run's output in
# $FUZZ_BUILD/run/logs.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-20}
jobs=${FUZZ_JOBS:-$(nproc)}
build=${FUZZ_BUILD:-build-fuzz}

# What the build needs, when missing. Clang 16: it compiles the C++20 the
# g++ builds accept (clang 14 lacks parenthesised aggregate initialisation).
bash scripts/install-deps.sh clang-16 libclang-rt-16-dev
cxx=$(command -v clang++-16)

# Warnings clang gives where g++ does not are not errors in this build; the
# code is checked with -Werror by the g++ builds.
flags="-O1 -g -fno-omit-frame-pointer -fsanitize=fuzzer-no-link,address,undefined"
flags+=" -fno-sanitize-recover=undefined"
flags+=" -Wno-error=unused-const-variable"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_CXX_FLAGS="$flags" -DTAVIK_TESTS=OFF -DTAVIK_FUZZ=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target tavik-fuzz

all=()
for f in fuzz/*_fuzz.cpp; do
  t=$(basename "$f" .cpp)
  all+=("${t%_fuzz}")
done
targets=(${FUZZ_TARGETS:-${all[*]}})

run="$build/run"
rm -rf "$run"
mkdir -p "$run/seeds" "$run/corpus" "$run/artifacts" "$run/logs"
"$build/fuzz/tavik-fuzz-seeds" "$run/seeds"

# Longest input per target: the binary formats need room for their tables,
# scripts and patterns less.
max_len() {
  case "$1" in
    regex) echo 512 ;;
    dlexer | d | dc | tra | log | tp2 | tptable | tp_patch) echo 4096 ;;
    *) echo 16384 ;;
  esac
}
dict() {
  case "$1" in
    regex) echo "-dict=$run/seeds/regex.dict" ;;
    dlexer | d | dc | tra | log | tp2) echo "-dict=$run/seeds/script.dict" ;;
  esac
}

fuzz_one() {
  local t=$1
  local corpus="$run/corpus/$t"
  mkdir -p "$corpus"
  local seeds="$run/seeds/${t}_fuzz"
  local rc=0
  [ -d "$seeds" ] || seeds=""
  ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=0 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$build/fuzz/${t}_fuzz" "$corpus" $seeds $(dict "$t") \
    -seed="${FUZZ_SEED:-1}" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len="$(max_len "$t")" \
    -print_final_stats=1 -close_fd_mask=1 -artifact_prefix="$run/artifacts/$t-" \
    >"$run/logs/$t.log" 2>&1 || rc=$?
  echo "$rc" >"$run/logs/$t.rc"
}

for t in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  fuzz_one "$t" &
done
wait

passed=0
failed=0
printf '%-10s %10s %10s %8s  %s\n' target runs exec/s corpus result
for t in "${targets[@]}"; do
  log="$run/logs/$t.log"
  if [ "$(cat "$run/logs/$t.rc" 2>/dev/null)" = 0 ]; then
    result=ok
    passed=$((passed + 1))
  else
    result=FAILED
    failed=$((failed + 1))
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  units=$(find "$run/corpus/$t" -type f | wc -l)
  printf '%-10s %10s %10s %8s  %s\n' "$t" "${runs:-?}" "${speed:-?}" "$units" "$result"
  if [ "$result" = FAILED ]; then
    echo "---- $log (last lines)"
    tail -n 60 "$log"
    echo "----"
  fi
done
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
