#!/usr/bin/env bash
# Renders the hand-written SVG artwork to the PNG files the program embeds.
# A development tool only: the PNGs are committed and the build does not run this.
# Needs rsvg-convert (Debian package librsvg2-bin); the logo lettering uses DejaVu Sans
# (fonts-dejavu-core).
#
#   scripts/render-artwork.sh            render every image
#   scripts/render-artwork.sh --sheet F  also write a contact sheet to F (needs imagemagick)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
command -v rsvg-convert >/dev/null || { echo "rsvg-convert missing: apt-get install librsvg2-bin" >&2; exit 1; }

names=(online bookmark_add filesave reload fileexport configure run editdelete fileopen stop
       trashcan_empty www exit)

render() { # svg png width height
  rsvg-convert --width "$3" --height "$4" --format png --output "$2" "$1"
}

for set in nuvola vibrancy; do
  for n in "${names[@]}"; do
    size=48
    [ "$set/$n" = nuvola/online ] && size=32
    render "$root/Icons/$set/svg/$n.svg" "$root/Icons/$set/$n.png" "$size" "$size"
  done
done

render "$root/Images/svg/trawlmere-logo.svg" "$root/Images/trawlmere-logo.png" 356 409
render "$root/Images/svg/trawlmere-logo-font.svg" "$root/Images/trawlmere-logo-font.png" 490 554

if [ "${1:-}" = --sheet ] && [ -n "${2:-}" ]; then
  # Both sets side by side at 16, 24 and 48 px on a light and a dark background.
  tmp="$(mktemp -d)"
  trap 'rm -rf "$tmp"' EXIT
  rows=()
  for set in nuvola vibrancy; do
    for px in 16 24 48; do
      for bg in '#f0f0f0' '#3a3a3a'; do
        row="$tmp/$set-$px-${bg#\#}.png"
        files=()
        for n in "${names[@]}"; do files+=("$root/Icons/$set/$n.png"); done
        /usr/bin/montage "${files[@]}" -background "$bg" -resize "${px}x${px}" \
          -geometry "${px}x${px}+4+4" -tile x1 "$row"
        rows+=("$row")
      done
    done
  done
  /usr/bin/convert "${rows[@]}" -background white -gravity west -append -filter point \
    -resize 300% "$2"
fi
