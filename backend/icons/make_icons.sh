#!/bin/sh
# Draws the Sondrel icon (a database drum on a teal tile) and writes the five bundle icon files and the
# window's 16 × 16 RGBA icon for the host. Needs ImageMagick and Python 3.
set -eu
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

convert -size 1024x1024 xc:none \
  -fill '#0f5e6e' -draw 'roundrectangle 40,40 983,983 210,210' \
  -fill '#e8f6f3' -draw 'rectangle 262,290 762,730' \
  -fill '#e8f6f3' -draw 'ellipse 512,730 250,95 0,180' \
  -fill '#0f5e6e' -draw 'ellipse 512,440 250,95 0,180' \
  -fill '#e8f6f3' -draw 'ellipse 512,415 250,95 0,180' \
  -fill '#0f5e6e' -draw 'ellipse 512,585 250,95 0,180' \
  -fill '#e8f6f3' -draw 'ellipse 512,560 250,95 0,180' \
  -fill '#9fd9cf' -draw 'ellipse 512,290 250,95 0,360' \
  "$tmp/master.png"

for size in 16 32 64 128 256 512 1024; do
  convert "$tmp/master.png" -filter Lanczos -resize "${size}x${size}" -strip "PNG32:$tmp/$size.png"
done
cp "$tmp/32.png" 32x32.png
cp "$tmp/128.png" 128x128.png
cp "$tmp/256.png" 128x128@2x.png
convert "$tmp/16.png" "$tmp/32.png" "$tmp/128.png" "$tmp/256.png" icon.ico

python3 - "$tmp" <<'PY'
import struct, sys
tmp = sys.argv[1]
# icns: a list of (type, PNG data) entries after an 8-byte header.
entries = [(b"icp4", 16), (b"icp5", 32), (b"ic07", 128), (b"ic08", 256), (b"ic09", 512), (b"ic10", 1024)]
body = b""
for kind, size in entries:
    data = open(f"{tmp}/{size}.png", "rb").read()
    body += kind + struct.pack(">I", len(data) + 8) + data
open("icon.icns", "wb").write(b"icns" + struct.pack(">I", len(body) + 8) + body)
PY

# The window icon is the 16-pixel picture of icon.ico as raw RGBA bytes, included by the host.
convert "$tmp/16.png" -depth 8 "RGBA:$tmp/16.rgba"
od -An -v -tu1 "$tmp/16.rgba" | awk '{ line = ""; for (i = 1; i <= NF; i++) line = line $i ","; print "   " line }' \
  > ../src/host/default_icon.inc
