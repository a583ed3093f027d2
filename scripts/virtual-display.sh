# A private virtual X display with a window manager, for the scripts that show the real window.
# Xvfb picks a free display number itself (-displayfd) and says which: a number chosen here could
# belong to another program's display on a shared machine, and keys sent there would reach its
# windows. Sourced, not run.
#   zeltor_virtual_display WIDTHxHEIGHTxDEPTH   sets zeltor_display, zeltor_xvfb and zeltor_wm
# Needs: xvfb, openbox, xdotool.

zeltor_display="" zeltor_xvfb="" zeltor_wm=""

zeltor_virtual_display() {
    local screen="$1" said
    said="$(mktemp)"
    # The number and its line end come when the server takes connections.
    Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp 3>"$said" >/dev/null 2>&1 &
    zeltor_xvfb=$!
    local _
    for _ in $(seq 200); do
        grep -q '^[0-9][0-9]*$' "$said" 2>/dev/null && break
        kill -0 "$zeltor_xvfb" 2>/dev/null || break
        sleep 0.05
    done
    if ! grep -q '^[0-9][0-9]*$' "$said"; then
        rm -f "$said"
        zeltor_say "Xvfb did not start"
        return 1
    fi
    zeltor_display=":$(cat "$said")"
    rm -f "$said"
    DISPLAY=$zeltor_display openbox >/dev/null 2>&1 &
    zeltor_wm=$!
    # The window manager is up once the root window tells its desktops.
    for _ in $(seq 200); do
        DISPLAY=$zeltor_display xdotool get_desktop >/dev/null 2>&1 && return 0
        sleep 0.05
    done
    zeltor_say "openbox did not start on $zeltor_display"
    return 1
}
