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

source "$root/scripts/virtual-display.sh"
app=""
trap 'kill $app $zeltor_wm $zeltor_xvfb 2>/dev/null || true' EXIT
zeltor_virtual_display "$((1280 * scale))x$((800 * scale))x24"
display=$zeltor_display
DISPLAY=$display QT_SCALE_FACTOR="$scale" "$root/build/zeltor_CTRL" >/dev/null 2>&1 &
app=$!
for _ in $(seq 50); do
    id=$(DISPLAY=$display xdotool search --name "ZELTOR TAV Controller" 2>/dev/null | head -1) && [ -n "$id" ] && break
    sleep 0.1
done
sleep 1
DISPLAY=$display import -window "$id" -frame "$out"
echo "wrote $out"
