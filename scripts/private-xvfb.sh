# Sourced by the test steps that need an X server of their own: start_private_xvfb GEOMETRY
# starts Xvfb on a display number it picks itself (-displayfd, so two runs never meet) and
# exports DISPLAY; it fails when the server has not said its number within 10 s.
# stop_private_xvfb ends it and may be called whether or not it started.
xvfb_pid=""
xvfb_display_file=""

start_private_xvfb() {
    xvfb_display_file=$(mktemp)
    Xvfb -displayfd 5 -screen 0 "$1" -nolisten tcp 5>"$xvfb_display_file" >/dev/null 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 100); do
        [ -s "$xvfb_display_file" ] && break
        sleep 0.1
    done
    [ -s "$xvfb_display_file" ] || return 1
    export DISPLAY=":$(head -n1 "$xvfb_display_file")"
}

stop_private_xvfb() {
    if [ -n "$xvfb_pid" ]; then
        kill "$xvfb_pid" 2>/dev/null || true
        wait "$xvfb_pid" 2>/dev/null || true
    fi
    [ -z "$xvfb_display_file" ] || rm -f "$xvfb_display_file"
}
