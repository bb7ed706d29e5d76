#!/usr/bin/env bash
# Writes the seed corpora of the picture and video fuzz targets: one tiny
# file per format, drawn by ImageMagick and encoded by the ffmpeg command
# from generated test patterns. Run again to refresh them.
#   tests/data/imaging/make-fuzz-seeds.sh
set -euo pipefail
cd "$(dirname "$0")/../../.."
pictures=fuzz/corpus/ImageLoadFuzz
videos=fuzz/corpus/VideoFrameFuzz
rm -rf "$pictures" "$videos"
mkdir -p "$pictures" "$videos"

pattern=(-size 12x8 gradient:red-blue -fill white -draw "rectangle 0,0 3,3")
for ext in jpg png bmp gif tif webp jp2 j2k; do
    convert "${pattern[@]}" "$pictures/pattern.$ext"
done
convert "${pattern[@]}" -alpha set -channel A -evaluate set 50% "$pictures/alpha.png"
convert "${pattern[@]}" -interlace JPEG "$pictures/progressive.jpg"
convert "${pattern[@]}" -colorspace Gray -depth 16 "$pictures/grey16.png"
convert "${pattern[@]}" -define jp2:progression-order=RPCL "$pictures/rpcl.jp2"

run() { ffmpeg -v error -y -f lavfi -i testsrc=size=32x24:rate=5 -t 1 "$@"; }
run -c:v mpeg1video -r 25 "$videos/clip.mpg"
run -c:v mpeg4 -g 2 "$videos/clip.avi"
run -c:v mpeg4 -g 2 "$videos/clip.mp4"
run -c:v wmv2 "$videos/clip.wmv"
run -c:v mjpeg -q:v 20 "$videos/clip-mjpeg.avi"
if ffmpeg -hide_banner -encoders 2>/dev/null | grep libx264 >/dev/null; then
    run -c:v libx264 -preset ultrafast -g 3 -pix_fmt yuv420p "$videos/clip-h264.mp4"
fi
ls -l "$pictures" "$videos"
