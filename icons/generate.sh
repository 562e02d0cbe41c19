#!/usr/bin/env bash
# Draws the program's mark and writes every icon file in this folder. Run by hand
# when the mark changes (needs ImageMagick and python3); the results are committed.
set -euo pipefail
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# The mark at 1024 px: an eye with a teal iris on a dark rounded square.
convert -size 1024x1024 xc:none \
  -fill '#0e1a1d' -draw 'roundrectangle 48,48 975,975 210,210' \
  -fill '#f2fafa' -draw 'path "M 176,512 C 336,250 688,250 848,512 C 688,774 336,774 176,512 Z"' \
  -fill '#00c7cb' -draw 'circle 512,512 512,362' \
  -fill '#0e1a1d' -draw 'circle 512,512 512,446' \
  -fill '#ffffff' -draw 'circle 566,456 566,426' \
  "$tmp/master.png"

resize() { convert "$tmp/master.png" -filter Lanczos -resize "$1x$1" -strip "PNG32:$2"; }
for size in 16 24 32 48 64 128 256 512; do
  resize "$size" "${size}x${size}.png"
done
cp 256x256.png 128x128@2x.png

# The tray's own image: the eye alone on a clear ground, legible on light and dark panels.
convert -size 1024x1024 xc:none \
  -fill '#f2fafa' -stroke '#0e1a1d' -strokewidth 48 \
  -draw 'path "M 64,512 C 264,180 760,180 960,512 C 760,844 264,844 64,512 Z"' -stroke none \
  -fill '#00c7cb' -draw 'circle 512,512 512,312' \
  -fill '#0e1a1d' -draw 'circle 512,512 512,424' \
  -filter Lanczos -resize 32x32 -strip PNG32:tray-32x32.png
resize 1024 "$tmp/1024.png"

convert 16x16.png 24x24.png 32x32.png 48x48.png 64x64.png 256x256.png icon.ico

# icon.icns: the container is a tagged list of PNG images (big-endian lengths).
python3 - "$tmp/1024.png" <<'PY'
import struct, sys
entries = [(b"icp4", "16x16.png"), (b"icp5", "32x32.png"), (b"icp6", "64x64.png"),
           (b"ic07", "128x128.png"), (b"ic08", "256x256.png"), (b"ic09", "512x512.png"),
           (b"ic10", sys.argv[1])]
body = b""
for tag, path in entries:
    data = open(path, "rb").read()
    body += tag + struct.pack(">I", len(data) + 8) + data
open("icon.icns", "wb").write(b"icns" + struct.pack(">I", len(body) + 8) + body)
PY
