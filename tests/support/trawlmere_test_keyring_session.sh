#!/bin/sh
# Runs a command in a session bus of its own with a throwaway gnome-keyring
# that cannot show its prompts (no display reaches the bus):
#   none    no keyring exists yet, so a write asks to create one
#   locked  an unlocked login keyring, which the test locks itself
# The command finds the state in TRAWLMERE_TEST_KEYRING.
# Usage: trawlmere_test_keyring_session.sh none|locked command [arguments...]
set -eu
state=$1
shift
unset DISPLAY WAYLAND_DISPLAY
exec dbus-run-session -- sh -c '
  state=$1
  shift
  XDG_DATA_HOME=$(mktemp -d)
  XDG_RUNTIME_DIR=$(mktemp -d)
  chmod 700 "$XDG_RUNTIME_DIR"
  export XDG_DATA_HOME XDG_RUNTIME_DIR
  if [ "$state" = locked ]; then
    eval "$(printf %s trawlmere-test-keyring | gnome-keyring-daemon --unlock --components=secrets)"
  else
    eval "$(gnome-keyring-daemon --start --components=secrets 2>/dev/null)"
  fi
  export GNOME_KEYRING_CONTROL
  TRAWLMERE_TEST_KEYRING=$state "$@"
  status=$?
  rm -rf "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"
  exit $status' sh "$state" "$@"
