#!/usr/bin/env bash
# Takes a screenshot of the real window under a virtual X display with a window manager, so the
# title bar and border show as an operator sees them.
#   scripts/screenshot.sh OUTPUT.png [SCALE]
# Needs: xvfb, openbox, xdotool, imagemagick (installed when missing).
set -euo pipefail
out="${1:?output file}"
scale="${2:-1}"
root="$(cd "$(dirname "$0")/.." && pwd)"
source "$root/scripts/prepare.sh"
ZELTOR_PACKAGES+=(openbox xdotool imagemagick)
zeltor_install_missing
[ -x "$root/build/zeltor_CTRL" ] || zeltor_build

display=":$((100 + RANDOM % 400))"
Xvfb "$display" -screen 0 "$((1280 * scale))x$((800 * scale))x24" -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $app $wm $xvfb 2>/dev/null || true' EXIT
sleep 1
DISPLAY=$display openbox >/dev/null 2>&1 &
wm=$!
sleep 1
DISPLAY=$display QT_SCALE_FACTOR="$scale" "$root/build/zeltor_CTRL" >/dev/null 2>&1 &
app=$!
for _ in $(seq 50); do
    id=$(DISPLAY=$display xdotool search --name "ZELTOR TAV Controller" 2>/dev/null | head -1) && [ -n "$id" ] && break
    sleep 0.1
done
sleep 1
DISPLAY=$display import -window "$id" -frame "$out"
echo "wrote $out"
