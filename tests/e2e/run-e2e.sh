#!/usr/bin/env bash
# run-e2e.sh --app ORVANTA_SYNC --service ORVANTA_DEVSERVICE --artifacts DIR [--scenario NAME] [--service-arg ARG]… [--docs-screenshots DIR]
#
# The end-to-end run of orvanta-sync in a real X session: a private Xvfb display (with its own
# cookie), the tray host trayer, a private D-Bus session with a gnome-keyring daemon
# (tests/support/keyring-session), the accessibility bus on that session, and the development
# service on 127.0.0.1; then the scenario e2e_NAME.py (first_run unless --scenario says otherwise)
# drives the real program from outside. HOME, the XDG directories and the configuration are
# private to the run; APPDATA is unset.
#
# Every --service-arg is handed to the service as one more argument ("--service-arg
# --delay-ms=1500"). The scenario gets the service's path too, for the services of its own that
# some steps need.
#
# Screenshots of every step and the logs of every process go to the artefact directory.
# With --docs-screenshots the README's crops of the three views are written there as well:
#   tests/e2e/run-e2e.sh --app build/dev/bin/orvanta-sync \
#       --service build/dev/tools/devservice/orvanta-devservice \
#       --artifacts build/dev/e2e-artifacts/first_run --docs-screenshots docs/screenshots
#
# Every process this script starts is ended by its PID on every path, failures included.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# The system Python: python3-pyatspi and python3-xlib are installed for it, not for others.
python=/usr/bin/python3
demo_user=demo
demo_password=demo1234
start_timeout=20

say() { printf '[e2e] %s\n' "$*"; }
fail() {
    printf '[e2e] FAILED while setting up: %s\n' "$*" >&2
    exit 1
}

# Waits until the command succeeds, at most SECONDS seconds: wait_until SECONDS COMMAND…
wait_until() {
    local seconds=$1
    shift
    local deadline=$((SECONDS + seconds))
    until "$@"; do
        ((SECONDS < deadline)) || return 1
        sleep 0.1
    done
}

# Ends one process that this script started: TERM, then KILL if it lingers.
stop_pid() {
    local pid=$1
    [[ -n "$pid" ]] || return 0
    kill -TERM "$pid" 2>/dev/null || return 0
    local tries
    for ((tries = 0; tries < 50; tries++)); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
}

alive() { kill -0 "$1" 2>/dev/null; }

# -------------------------------------------------------------------------------------------
# Inside the D-Bus session (started again by keyring-session): accessibility bus, tray host,
# service, driver.

bus_name_owned() {
    gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
        --method org.freedesktop.DBus.NameHasOwner "$1" 2>/dev/null | grep -q true
}

service_url_written() {
    alive "$service_pid" || fail "the service ended at start (see $artifacts/service.log)"
    head -n 1 "$E2E_ROOT/service.out" 2>/dev/null | grep -Eq '^ORVANTA_BASE_URL=http://127\.0\.0\.1:[0-9]+$'
}

inside_session() {
    atspi_pid="" trayer_pid="" service_pid="" driver_pid=""
    # The outer script ends this shell by this PID when it is itself told to stop.
    echo "$$" >"$E2E_ROOT/inside.pid"
    stop_inside() {
        stop_pid "$driver_pid"
        stop_pid "$service_pid"
        stop_pid "$trayer_pid"
        # Its bus daemon and the registry on that bus end with it.
        stop_pid "$atspi_pid"
    }
    trap stop_inside EXIT
    trap 'exit 130' INT
    trap 'exit 143' TERM

    # Started here, before the program asks for it: D-Bus would otherwise activate one that we
    # neither own nor end.
    /usr/libexec/at-spi-bus-launcher --launch-immediately >"$artifacts/atspi.log" 2>&1 &
    atspi_pid=$!
    wait_until "$start_timeout" bus_name_owned org.a11y.Bus ||
        fail "the accessibility bus did not start (see $artifacts/atspi.log)"

    trayer --edge top --align right --widthtype pixel --width 200 --heighttype pixel \
        --height 32 --transparent false --SetDockType true >"$artifacts/trayer.log" 2>&1 &
    trayer_pid=$!

    "$service" --user "$demo_user" --password "$demo_password" "${service_args[@]}" \
        >"$E2E_ROOT/service.out" 2>"$artifacts/service.log" &
    service_pid=$!
    wait_until "$start_timeout" service_url_written ||
        fail "the service wrote no ORVANTA_BASE_URL line (see $artifacts/service.log)"
    export "$(head -n 1 "$E2E_ROOT/service.out")"
    say "service at $ORVANTA_BASE_URL"
    alive "$trayer_pid" || fail "trayer ended at start (see $artifacts/trayer.log)"

    local driver=("$python" "$here/e2e_$scenario.py" --app "$app" --artifacts "$artifacts"
        --service "$service" --service-log "$artifacts/service.log" --user "$demo_user"
        --password "$demo_password")
    [[ -z "$docs" ]] || driver+=(--docs-screenshots "$docs")
    # In the background, so that a TERM reaches the traps while the driver runs.
    "${driver[@]}" &
    driver_pid=$!
    local status=0
    wait "$driver_pid" || status=$?
    driver_pid=""
    return "$status"
}

# -------------------------------------------------------------------------------------------
# Outside: arguments, private home, X server; then the D-Bus session.

usage() {
    sed -n '2p' "${BASH_SOURCE[0]}" | sed 's/^# /usage: /' >&2
    exit 2
}

inside=0
if [[ "${1:-}" == "--inside-session" ]]; then
    inside=1
    shift
fi
app="" service="" artifacts="" docs="" scenario=first_run
service_args=()
while (($#)); do
    case "$1" in
        --app) app=${2:-} ;;
        --scenario) scenario=${2:-} ;;
        --service-arg)
            (($# >= 2)) || usage
            service_args+=("$2")
            ;;
        --service) service=${2:-} ;;
        --artifacts) artifacts=${2:-} ;;
        --docs-screenshots) docs=${2:-} ;;
        *) usage ;;
    esac
    shift 2 || usage
done
[[ -n "$app" && -n "$service" && -n "$artifacts" ]] || usage
[[ "$scenario" =~ ^[a-z0-9_]+$ && -f "$here/e2e_$scenario.py" ]] ||
    fail "no scenario $scenario (tests/e2e/e2e_NAME.py)"

if ((inside)); then
    inside_session
    exit $?
fi

[[ -x "$app" ]] || fail "no program at $app"
[[ -x "$service" ]] || fail "no service at $service"
for tool in Xvfb xauth trayer xdotool gdbus dbus-run-session gnome-keyring-daemon \
    /usr/libexec/at-spi-bus-launcher; do
    command -v "$tool" >/dev/null || fail "$tool is missing (see scripts/deps)"
done
"$python" -c 'import pyatspi, Xlib' 2>/dev/null ||
    fail "$python lacks pyatspi or Xlib (python3-pyatspi, python3-xlib)"

app=$(realpath "$app")
service=$(realpath "$service")
mkdir -p "$artifacts"
artifacts=$(realpath "$artifacts")
rm -f "$artifacts"/*.png "$artifacts"/*.log "$artifacts"/*.txt
if [[ -n "$docs" ]]; then
    mkdir -p "$docs"
    docs=$(realpath "$docs")
fi
say "artefacts in $artifacts"

E2E_ROOT=$(mktemp -d "${TMPDIR:-/tmp}/orvanta-e2e.XXXXXX")
export E2E_ROOT
xvfb_pid="" session_pid=""
stop_outside() {
    if [[ -n "$session_pid" ]] && alive "$session_pid"; then
        # The shell inside the session ends what it started, then the session ends by itself.
        [[ -s "$E2E_ROOT/inside.pid" ]] && stop_pid "$(cat "$E2E_ROOT/inside.pid")"
        stop_pid "$session_pid"
    fi
    stop_pid "$xvfb_pid"
    rm -rf "$E2E_ROOT"
}
trap stop_outside EXIT
trap 'say interrupted; exit 130' INT
trap 'say interrupted; exit 143' TERM

export HOME="$E2E_ROOT/home"
export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share"
export XDG_CACHE_HOME="$HOME/.cache" XDG_RUNTIME_DIR="$HOME/run"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset APPDATA DBUS_SESSION_BUS_ADDRESS AT_SPI_BUS_ADDRESS WAYLAND_DISPLAY SESSION_MANAGER \
    ORVANTA_BASE_URL ORVANTA_GOOGLE_AUTH_ENDPOINT ORVANTA_GOOGLE_TOKEN_ENDPOINT \
    QT_QPA_PLATFORM QT_ACCESSIBILITY GTK_MODULES

# The server reads the cookie from its own file, whatever display the entry names; the clients'
# file gets it under the display number once the server has chosen one.
cookie=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
: >"$E2E_ROOT/server.auth"
xauth -q -f "$E2E_ROOT/server.auth" add :0 . "$cookie"
Xvfb -displayfd 3 -auth "$E2E_ROOT/server.auth" -screen 0 1024x768x24 -nolisten tcp \
    3>"$E2E_ROOT/display" >"$artifacts/xvfb.log" 2>&1 &
xvfb_pid=$!
display_written() {
    alive "$xvfb_pid" || fail "Xvfb ended at start (see $artifacts/xvfb.log)"
    grep -Eq '^[0-9]+$' "$E2E_ROOT/display" 2>/dev/null
}
wait_until "$start_timeout" display_written || fail "Xvfb chose no display"
export DISPLAY=":$(cat "$E2E_ROOT/display")" XAUTHORITY="$HOME/.Xauthority"
: >"$XAUTHORITY"
xauth -q add "$DISPLAY" . "$cookie"
say "X display $DISPLAY"

inside_command=("${BASH_SOURCE[0]}" --inside-session --app "$app" --service "$service"
    --artifacts "$artifacts" --scenario "$scenario")
for arg in "${service_args[@]}"; do
    inside_command+=(--service-arg "$arg")
done
[[ -z "$docs" ]] || inside_command+=(--docs-screenshots "$docs")
"$here/../support/keyring-session" "${inside_command[@]}" &
session_pid=$!
status=0
wait "$session_pid" || status=$?
session_pid=""
say "artefacts in $artifacts"
exit "$status"
