#!/usr/bin/env bash
# Installs what is missing, builds trawlmere and runs every test.
# The unit tests run a second time in a build with AddressSanitizer and
# UndefinedBehaviorSanitizer, and once more, with the window's statistics test
# (whose runs go through the thread pool), in a build with ThreadSanitizer.
# Tests run inside their own D-Bus session with a throwaway, unlocked
# gnome-keyring, so the credential store is real but empty.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

bash scripts/install-deps.sh

jobs=$(nproc)
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$jobs"
echo "== formatting (clang-format, as .clang-format sets it)"
cmake --build build --target check-format
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DTRAWLMERE_SANITIZE=ON \
  -DTRAWLMERE_BUILD_GUI=OFF -DTRAWLMERE_BUILD_BENCH=OFF >/dev/null
cmake --build build-asan -j"$jobs"
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DTRAWLMERE_TSAN=ON \
  -DTRAWLMERE_BUILD_BENCH=OFF >/dev/null
mapfile -t tsan_tests < <(ctest --test-dir build-tsan -N -L unit | sed -n 's/^ *Test *#[0-9]*: //p')
tsan_tests+=(test_trawlmere_gui_statistics)
cmake --build build-tsan -j"$jobs" --target "${tsan_tests[@]}"

export TRAWLMERE_ROOT="$root" TRAWLMERE_JOBS="$jobs"
TRAWLMERE_TSAN_TESTS="^($(IFS='|'; echo "${tsan_tests[*]}"))\$"
export TRAWLMERE_TSAN_TESTS
dbus-run-session -- bash -c '
  set -u
  export XDG_DATA_HOME="$(mktemp -d)" XDG_RUNTIME_DIR="$(mktemp -d)"
  chmod 700 "$XDG_RUNTIME_DIR"
  eval "$(printf %s trawlmere-test-keyring | gnome-keyring-daemon --unlock --components=secrets)"
  export GNOME_KEYRING_CONTROL
  cd "$TRAWLMERE_ROOT"
  echo "== unit tests under AddressSanitizer and UndefinedBehaviorSanitizer"
  ASAN_OPTIONS=detect_leaks=0 ctest --test-dir build-asan -L unit --output-on-failure -j"$TRAWLMERE_JOBS"
  asan=$?
  echo "== unit and statistics tests under ThreadSanitizer"
  ctest --test-dir build-tsan -R "$TRAWLMERE_TSAN_TESTS" --output-on-failure -j"$TRAWLMERE_JOBS"
  tsan=$?
  echo "== all tests"
  ctest --test-dir build --output-on-failure -j"$TRAWLMERE_JOBS"
  all=$?
  [ "$asan" -eq 0 ] && [ "$tsan" -eq 0 ] && [ "$all" -eq 0 ]
'
