#!/usr/bin/env bash
# Unpacks the Windows download and starts its zeltor_CTRL.exe under wine, on a virtual X display
# with a window manager, finding its DLLs in the download alone; checks that the window shows at
# its stored size (client area 586 x 318), saves the log through the system's own save dialog
# (and cancels it once), and closes it as an operator does (Alt+F4): the program must then end
# with status 0.
#   scripts/windows-window.sh ZIP [SCREENSHOT.png]
# Needs: xvfb, openbox, xdotool, imagemagick, x11-utils (installed when missing), wine.
set -euo pipefail
zip="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
shot="${2:-}"
[ -z "$shot" ] || shot="$(cd "$(dirname "$shot")" && pwd)/$(basename "$shot")"
root="$(cd "$(dirname "$0")/.." && pwd)"
source "$root/scripts/prepare.sh"
ZELTOR_PACKAGES+=(openbox xdotool imagemagick unzip x11-utils)
zeltor_install_missing >/dev/null

scratch="$(mktemp -d)"
source "$root/scripts/virtual-display.sh"
app=""
trap 'kill $app $zeltor_wm $zeltor_xvfb 2>/dev/null || true; rm -rf "$scratch"' EXIT
unzip -q "$zip" -d "$scratch"
exe="$(ls "$scratch"/*/zeltor_CTRL.exe)"

zeltor_virtual_display 1280x800x24
display=$zeltor_display
DISPLAY=$display ZELTOR_WINE_BARE=1 "$root/scripts/wine-run.sh" "$exe" >"$scratch/out.txt" 2>&1 &
app=$!
id=""
for _ in $(seq 300); do
    id=$(DISPLAY=$display xdotool search --onlyvisible --name "^ZELTOR TAV Controller$" 2>/dev/null |
        head -1) || true
    [ -n "$id" ] && break
    sleep 0.1
done
if [ -z "$id" ]; then
    zeltor_say "the window of $exe never showed"
    cat "$scratch/out.txt"
    exit 1
fi
sleep 2 # drawn
size=$(DISPLAY=$display xdotool getwindowgeometry "$id" | sed -n 's/ *Geometry: //p')
if [ "$size" != 586x318 ]; then
    zeltor_say "the window shows at $size, not at its stored 586x318"
    exit 1
fi
# The border cannot be dragged: the window has Windows' fixed single border (no sizing frame),
# which wine hands to the window manager as the least and the largest size in one.
hints=$(DISPLAY=$display xprop -id "$id" WM_NORMAL_HINTS)
if ! grep -q 'minimum size: 586 by 318' <<<"$hints" || ! grep -q 'maximum size: 586 by 318' <<<"$hints"; then
    zeltor_say "the window's border can be dragged: $hints"
    exit 1
fi
if [ -n "$shot" ]; then
    DISPLAY=$display import -window "$id" -frame "$shot"
    zeltor_say "wrote $shot"
fi

# Save As from the log's menu through the system's own save dialog, as an operator does: a
# right-click into the log, the menu's last entry, then a file name and Enter; once more with
# Esc. The menu deletes itself as it closes, and the save must not run inside its action: the
# dialog's own loop crashed the window there. The window must go on, and end with status 0.
x() { DISPLAY=$display xdotool "$@" 2>/dev/null; }
shown() { # NAME: the first visible window so named, waited for up to 30 s
    local found="" _
    for _ in $(seq 300); do
        found=$(x search --onlyvisible --name "$1" | head -1) || true
        [ -n "$found" ] && break
        sleep 0.1
    done
    printf '%s' "$found"
}
save_dialog() {
    x windowactivate --sync "$id" mousemove --window "$id" 168 228 click 3
    # The log's menu, a window of the program's name.
    [ -n "$(shown '^zeltor_CTRL$')" ] || { zeltor_say "the log's menu never showed"; exit 1; }
    x key Up Return
    dialog=$(shown '^Save Log As$')
    [ -n "$dialog" ] || { zeltor_say "the system's save dialog never showed"; exit 1; }
    x windowactivate --sync "$dialog"
}
saved="$scratch/saved.txt"
save_dialog
x type --delay 20 "Z:${saved//\//\\}"
x key Return
for _ in $(seq 300); do
    [ -f "$saved" ] && [ -z "$(x search --onlyvisible --name '^Save Log As$')" ] && break
    sleep 0.1
done
[ -f "$saved" ] || { zeltor_say "Save As through the system's dialog wrote no $saved"; exit 1; }
save_dialog
x key Escape
for _ in $(seq 300); do
    [ -z "$(x search --onlyvisible --name '^Save Log As$')" ] && break
    sleep 0.1
done
kill -0 "$app" 2>/dev/null || { zeltor_say "zeltor_CTRL.exe ended during Save As"; exit 1; }

# The window takes input again only once the system has closed the dialog: a key that came
# before is lost, so Alt+F4 is pressed again while the program goes on.
status=0
for _ in 1 2 3; do
    DISPLAY=$display xdotool windowactivate --sync "$id" key --clearmodifiers alt+F4 || true
    for _ in $(seq 50); do
        kill -0 "$app" 2>/dev/null || break
        sleep 0.1
    done
    kill -0 "$app" 2>/dev/null || break
done
if kill -0 "$app" 2>/dev/null; then
    zeltor_say "zeltor_CTRL.exe did not end after Alt+F4"
    exit 1
fi
wait "$app" || status=$?
app=""
[ "$status" -eq 0 ] || { zeltor_say "zeltor_CTRL.exe ended with status $status"; exit 1; }
zeltor_say "the download's zeltor_CTRL.exe shows its window at 586x318, saves its log through the system's dialog and ends with status 0"
