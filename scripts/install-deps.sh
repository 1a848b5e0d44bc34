#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running and testing trawlmere need.
# Does nothing when they are all present already.
set -euo pipefail

packages=(
  build-essential cmake clang-format
  qtbase5-dev libqt5sql5-sqlite libsqlite3-dev qt5keychain-dev libsecret-1-0
  gnome-keyring dbus dbus-x11 xvfb xauth
  openssl
  pkg-config libxml2-dev zlib1g-dev
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  sudo=sudo
else
  sudo=
fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
