#!/usr/bin/env bash
# wine-service.sh --deploy DIR --service ORVANTA_DEVSERVICE --work DIR
# orvanta-syncd.exe as Windows' service manager runs it, as far as Wine allows: `add` with the
# password on standard input, `install` (automatic start, LocalService, the program's path
# quoted), `net start`, the running service's first result in `list`, `net stop` within 2 s,
# `uninstall`. In a Wine prefix of its own: the service starts with every boot of the prefix it
# is registered in, which must not be the other tests' prefix.
#
# Wine runs every account as an administrator, so the message for a prompt without elevation
# cannot be seen here; Wine's services take their environment from the registry, so the
# development service's address is put there; Wine ends services once no other program of the
# prefix runs, so a waiting `more` keeps the prefix alive meanwhile.
set -euo pipefail
deploy="" service="" work=""
while (($#)); do
    case "$1" in
        --deploy) deploy=$2 ;;
        --service) service=$2 ;;
        --work) work=$2 ;;
        *) echo "usage: $0 --deploy DIR --service ORVANTA_DEVSERVICE --work DIR" >&2; exit 2 ;;
    esac
    shift 2
done
USER_NAME="ana maría"
PASSWORD="una clave con espacios"
FQDN=casa.orvanta.test

rm -rf "$work"
mkdir -p "$work/tmp"
export WINEPREFIX=$work/prefix WINEDEBUG=-all TMPDIR=$work/tmp
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
keeper="" devservice=""
cleanup() {
    exec 7>&- 2>/dev/null || true
    [[ -n $keeper ]] && kill "$keeper" 2>/dev/null || true
    wineserver -k 2>/dev/null || true
    [[ -n $devservice ]] && kill "$devservice" 2>/dev/null || true
}
trap cleanup EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }
ok() { echo "ok: $*"; }
# Output through a file, never a pipe: a helper that Wine starts may inherit the pipe and hold it
# open long after the program has ended.
syncd() {
    timeout 60 wine "$deploy/orvanta-syncd.exe" "$@" >"$work/command.out" 2>&1 || true
    tr -d '\r' <"$work/command.out"
    cat "$work/command.out" >>"$work/all-commands.out"
}
wine_to_file() {
    timeout 60 wine "$@" >"$work/wine.out" 2>&1 || true
    tr -d '\r' <"$work/wine.out"
}

"$service" --user "$USER_NAME" --password "$PASSWORD" >"$work/devservice.out" 2>"$work/devservice.log" &
devservice=$!
for _ in $(seq 50); do grep -q ORVANTA_BASE_URL= "$work/devservice.out" && break; sleep 0.1; done
base_url=$(sed -n 's/^ORVANTA_BASE_URL=//p' "$work/devservice.out")
[[ -n $base_url ]] || fail "the development service printed no address"

timeout 120 wineboot --init >/dev/null 2>&1
timeout 60 wine reg add 'HKLM\System\CurrentControlSet\Control\Session Manager\Environment' \
    /v ORVANTA_BASE_URL /t REG_SZ /d "$base_url" /f >/dev/null
wineserver -w
# `more` waits on a FIFO that this script holds open; closing it ends `more`. (A `sleep | more`
# would leave the sleep holding CTest's output open after the test.)
mkfifo "$work/keeper"
wine cmd.exe /c more <"$work/keeper" >/dev/null 2>&1 &
keeper=$!
exec 7>"$work/keeper"
export ORVANTA_BASE_URL=$base_url

printf '%s\n' "$PASSWORD" >"$work/password"
added=$(syncd add --user "$USER_NAME" "$FQDN" <"$work/password")
[[ $added == *"Guardado: $FQDN"* ]] || fail "add: $added"
ok "add with the password on standard input"
state="$WINEPREFIX/drive_c/ProgramData/Orvanta/service"
grep -q '"vault": "dpapi-machine"' "$state/config.json" || fail "the token is not sealed with the machine key"
ok "the token is sealed with DPAPI's machine key"

installed=$(syncd install)
[[ $installed == *"registrado"* ]] || fail "install: $installed"
# Wine's sc has no qc: the service's registry key says the same.
config=$(wine_to_file reg query 'HKLM\System\CurrentControlSet\Services\OrvantaSync')
grep -qE 'Start\s+REG_DWORD\s+0x2' <<<"$config" || fail "not an automatic start: $config"
grep -qi 'ObjectName.*LocalService' <<<"$config" || fail "not LocalService: $config"
grep -q 'ImagePath.*"[^"]*orvanta-syncd.exe" run' <<<"$config" || fail "the path is not quoted: $config"
ok "install registers OrvantaSync: automatic start, LocalService, quoted path"
[[ $(syncd install) == *"ya estaba registrado"* ]] || fail "a second install"

calls=$(grep -c "GET /api/update" "$work/devservice.log" || true)
wine_to_file net start OrvantaSync >/dev/null  # "already running": it starts with the prefix
[[ $(wine_to_file sc query OrvantaSync) == *RUNNING* ]] || fail "the service is not running"
ok "net start: the service is running"
for _ in $(seq 60); do
    listed=$(syncd list)
    [[ $listed == *"$FQDN (activo): IP actualizada"* ]] && break
    sleep 0.5
done
[[ $listed == *"$FQDN (activo): IP actualizada"* ]] || fail "list after the start: $listed"
(($(grep -c "GET /api/update" "$work/devservice.log") > calls)) || fail "no update call"
ok "the service made its first call and list shows its result"

started=$(date +%s%N)
wine_to_file net stop OrvantaSync >/dev/null
took=$((($(date +%s%N) - started) / 1000000))
[[ $(wine_to_file sc query OrvantaSync) == *STOPPED* ]] || fail "the service did not stop"
((took < 2000)) || fail "net stop took $took ms"
ok "net stop ends it in $took ms"

removed=$(syncd uninstall)
[[ $removed == *"eliminado"* ]] || fail "uninstall: $removed"
[[ $(wine_to_file sc query OrvantaSync) == *STATE* ]] && fail "still registered"
[[ -f $state/config.json ]] || fail "uninstall removed the state"
ok "uninstall removes the service and keeps the state"
grep -qF "$PASSWORD" "$work/all-commands.out" && fail "an output holds the password"
ok "no output holds the password"
echo PASSED
