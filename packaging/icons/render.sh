#!/usr/bin/env bash
# Renders the hicolor PNGs from the two SVG drawings (the small one is drawn on the 16-pixel grid).
# Run by hand after changing a drawing; the PNGs are kept in the tree so the build needs no renderer.
# Needs rsvg-convert (Debian librsvg2-bin).
set -euo pipefail
cd "$(dirname "$0")"
for size in 16 22 24 32 48 64 128 256; do
  source=kelpfeat.svg
  [ "$size" -le 24 ] && source=kelpfeat-16.svg
  mkdir -p "hicolor/${size}x${size}/apps"
  rsvg-convert -w "$size" -h "$size" "$source" -o "hicolor/${size}x${size}/apps/kelpfeat.png"
done
