#!/usr/bin/env bash
# Installs what is missing, builds trawlmere and starts trawlmere-gui from the
# build. When the GUI's settings hold no kernel path yet, the built kernel's
# path is stored first, so that Activate works at once.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build="$root/build"

bash scripts/install-deps.sh

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" --target trawlmere-gui trawlmere-kernel

gui="$build/Source/trawlmere-gui"
kernel="$build/Source/trawlmere-kernel"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "run.sh: no display (DISPLAY and WAYLAND_DISPLAY are unset), so trawlmere-gui cannot open" >&2
  echo "its window. Run it from a desktop session, or under a virtual display:" >&2
  echo "  xvfb-run -a ./scripts/run.sh" >&2
  exit 1
fi

# The GUI runs in the build directory: "../Images/..." then names the
# repository's images, and the home directory is worked out from there.
cd "$build"

# The home directory the GUI will use: TRAWLMERE_HOME when it is readable and
# writable, the temporary directory when it names anything else, and
# .trawlmere in the working directory when it is unset or empty.
home_value=${TRAWLMERE_HOME:-}
if [ -z "$home_value" ]; then
  home="$build/.trawlmere"
elif [ -r "$home_value" ] && [ -w "$home_value" ]; then
  home=$(realpath -s -m -- "$home_value")
else
  home=${TMPDIR:-/tmp}
fi

ini="$home/trawlmere/trawlmere.ini"
if ! grep -q '^trawlmere_kernel_path=' "$ini" 2>/dev/null; then
  if LC_ALL=C grep -q '[^ -~]' <<<"$kernel"; then
    echo "run.sh: the kernel path has characters the settings file needs escaped;" >&2
    echo "enter it in the window instead: $kernel" >&2
  else
    # A quoted value is read back as one string, whatever it contains.
    escaped=${kernel//\\/\\\\}
    escaped=${escaped//\"/\\\"}
    line="trawlmere_kernel_path=\"$escaped\""
    mkdir -p "$home/trawlmere"
    if grep -q '^\[General\]' "$ini" 2>/dev/null; then
      awk -v line="$line" '{ print } /^\[General\]$/ { print line }' "$ini" >"$ini.new"
      mv "$ini.new" "$ini"
    else
      { printf '[General]\n%s\n\n' "$line"; cat "$ini" 2>/dev/null || true; } >"$ini.new"
      mv "$ini.new" "$ini"
    fi
    echo "run.sh: stored the kernel path $kernel in $ini"
  fi
fi

exec "$gui"
