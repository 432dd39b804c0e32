#!/bin/sh
# Renders the application icon's PNG sizes from the SVG (run after changing the SVG;
# the PNGs are committed so a build needs no SVG renderer).
set -e
cd "$(dirname "$0")"
for s in 16 22 24 32 48 64 128 256 512; do
  mkdir -p "${s}x${s}"
  rsvg-convert -w "$s" -h "$s" lab.quillor.tessavane.svg -o "${s}x${s}/lab.quillor.tessavane.png"
done
