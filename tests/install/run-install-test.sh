#!/usr/bin/env bash
# run-install-test.sh --build-dir DIR --cpack CPACK --service ORVANTA_DEVSERVICE --version X.Y.Z --appstream-id ID --google-client yes|no --artifacts DIR
#
# The Debian package, installed on this machine for real: makes it from the build tree with
# CPack, checks its control data and contents, runs lintian on it (no error, and no warning but
# those accepted below), installs it with apt-get, validates the installed desktop entry and
# AppStream metadata, drives /usr/bin/orvanta-sync in a real X session against the development
# service (tests/e2e, scenario "installed"), removes it with apt-get and checks that nothing of
# it is left.
#
# Needs root, for apt-get; without it, on a machine where orvanta-sync is already installed (which
# this test would replace), or while another run of it holds its lock, it exits 77, which CTest
# reports as skipped. Whatever happens after the installation, the package is removed again
# before the script ends; every long step has a time limit, so the script ends (and cleans up)
# before CTest's own limit would kill it. Should it be killed all the same, its marker tells the
# next run that the installed package is a left-over of this test, which that run removes. The
# package, lintian's report and the screenshots are kept in the artefact directory.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
SKIPPED=77
PACKAGE=orvanta-sync
PROGRAM=/usr/bin/orvanta-sync
LOCK=/var/tmp/orvanta-sync-install-test.lock
MARKER=/var/tmp/orvanta-sync-install-test.installed
# Seconds: waiting for another apt or dpkg to finish, and the run of the installed program.
LOCK_WAIT=300
E2E_LIMIT=300
TOOL_LIMIT=180
# Lintian tags accepted as warnings, with the reason; an empty list accepts none. Information
# tags never fail the test (hardening-no-bindnow and hardening-no-fortify-functions: a packager's
# build takes dpkg-buildflags, see docs/packaging.md; binary-has-unneeded-section: CPack strips symbols
# but keeps .comment; spelling-error-in-binary: Spanish texts read as misspelt English).
ACCEPTED_WARNINGS=()

say() { printf '[install] %s\n' "$*"; }
skip() {
    printf '[install] SKIPPED: %s\n' "$*"
    exit "$SKIPPED"
}
fail() {
    printf '[install] FAILED: %s\n' "$*" >&2
    exit 1
}

usage() {
    sed -n '2p' "${BASH_SOURCE[0]}" | sed 's/^# /usage: /' >&2
    exit 2
}
build_dir="" cpack="" service="" version="" appstream_id="" google_client="" artifacts=""
while (($#)); do
    case "$1" in
        --build-dir) build_dir=${2:-} ;;
        --cpack) cpack=${2:-} ;;
        --service) service=${2:-} ;;
        --version) version=${2:-} ;;
        --appstream-id) appstream_id=${2:-} ;;
        --google-client) google_client=${2:-} ;;
        --artifacts) artifacts=${2:-} ;;
        *) usage ;;
    esac
    shift 2 || usage
done
[[ -n $build_dir && -n $cpack && -n $service && -n $version && -n $appstream_id &&
    ($google_client == yes || $google_client == no) && -n $artifacts ]] || usage

# --- may this run at all ----------------------------------------------------------------------
[[ $(id -u) -eq 0 ]] || skip "installing a package needs root (CI runs this test as root)"
if ! command -v apt-get >/dev/null || ! command -v dpkg-query >/dev/null; then
    skip "not a Debian system (no apt-get or dpkg-query)"
fi
for tool in "$cpack" lintian desktop-file-validate appstreamcli dpkg-deb flock timeout; do
    command -v "$tool" >/dev/null || fail "$tool is missing (see scripts/deps)"
done
exec 9>"$LOCK"
flock -n 9 || skip "another run of this test holds $LOCK"

apt_get() {
    DEBIAN_FRONTEND=noninteractive apt-get -y -q -o DPkg::Lock::Timeout="$LOCK_WAIT" "$@" 9>&-
}
package_status() { dpkg-query -W -f='${db:Status-Status}' "$PACKAGE" 2>/dev/null || true; }
is_installed() { [[ -n $(package_status) && $(package_status) != not-installed ]]; }

if is_installed && [[ -f $MARKER ]]; then
    say "a run of this test was stopped before it removed $PACKAGE; removing it now"
    apt_get remove "$PACKAGE" >/dev/null || fail "apt-get remove $PACKAGE failed"
    rm -f "$MARKER"
fi
is_installed && skip "$PACKAGE is already installed here ($(package_status)); this test would replace and remove it"
rm -f "$MARKER"
[[ ! -e $PROGRAM ]] || skip "$PROGRAM exists without the package; this test would overwrite it"

mkdir -p "$artifacts"
artifacts=$(realpath "$artifacts")
rm -rf "${artifacts:?}"/*
work=$(mktemp -d "${TMPDIR:-/tmp}/orvanta-install.XXXXXX")

installed_by_us=0
cleanup() {
    local status=$?
    if ((installed_by_us)) && is_installed; then
        say "removing $PACKAGE after a failure"
        if apt_get remove "$PACKAGE" >"$artifacts/cleanup-remove.log" 2>&1; then
            rm -f "$MARKER"
        else
            say "apt-get remove failed (see $artifacts/cleanup-remove.log)"
        fi
    fi
    rm -rf "$work"
    exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# --- the package ------------------------------------------------------------------------------
say "making the package with CPack from $build_dir"
timeout "$TOOL_LIMIT" "$cpack" --config "$build_dir/CPackConfig.cmake" -B "$work/cpack" \
    >"$artifacts/cpack.log" 2>&1 ||
    fail "cpack failed (see $artifacts/cpack.log)"
arch=$(dpkg --print-architecture)
deb=$work/cpack/${PACKAGE}_${version}_${arch}.deb
[[ -f $deb ]] || fail "no $(basename "$deb") from cpack; it made: $(cd "$work/cpack" && ls ./*.deb 2>/dev/null)"
cp "$deb" "$artifacts/"
say "made $(basename "$deb")"

field() { dpkg-deb -f "$deb" "$1"; }
[[ $(field Package) == "$PACKAGE" && $(field Version) == "$version" ]] ||
    fail "the package says $(field Package) $(field Version), expected $PACKAGE $version"
depends=$(field Depends)
for needed in libqt6widgets6 libcurl4 libsecret-1-0 qt6-translations-l10n ca-certificates; do
    grep -Eq "(^|, )$needed( |,|$)" <<<"$depends" ||
        fail "Depends lacks $needed (the binary's libraries come from shlibdeps): $depends"
done
grep -q gnome-keyring <<<"$(field Recommends)" ||
    fail "Recommends names no Secret Service provider: $(field Recommends)"
for name in Maintainer Homepage Section Description; do
    [[ -n $(field "$name") ]] || fail "the package has no $name"
done

# ./usr/bin/orvanta-sync, … (directories end with a slash)
dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|' >"$work/contents"
expected_files=(
    "$PROGRAM"
    /usr/share/orvanta-sync/icon.ico
    /usr/share/applications/orvanta-sync.desktop
    "/usr/share/metainfo/$appstream_id.metainfo.xml"
    /usr/share/man/man1/orvanta-sync.1.gz
    /usr/share/doc/orvanta-sync/copyright
    /usr/share/doc/orvanta-sync/changelog.gz
)
for size in 16 24 32 48 64 128 256; do
    expected_files+=("/usr/share/icons/hicolor/${size}x${size}/apps/orvanta-sync.png")
done
for path in "${expected_files[@]}"; do
    grep -qxF "$path" "$work/contents" || fail "the package lacks $path"
done
if grep -qxF /usr/share/orvanta-sync/google_client.json "$work/contents"; then
    [[ $google_client == yes ]] ||
        fail "the package holds a google_client.json although the build names none"
else
    [[ $google_client == no ]] || fail "the build names a Google client file, the package lacks it"
fi
outside=$(grep -v '^/usr/' "$work/contents" | grep -vx '/' || true)
[[ -z $outside ]] || fail "the package puts files outside /usr: $outside"

say "lintian"
suppress=()
((${#ACCEPTED_WARNINGS[@]})) && suppress=(--suppress-tags "$(IFS=,; echo "${ACCEPTED_WARNINGS[*]}")")
if ! timeout "$TOOL_LIMIT" lintian --fail-on error,warning --display-info "${suppress[@]}" "$deb" \
    >"$artifacts/lintian.txt" 2>&1; then
    cat "$artifacts/lintian.txt" >&2
    fail "lintian reports errors or warnings (see $artifacts/lintian.txt)"
fi
sed 's/^/[install]   /' "$artifacts/lintian.txt"

# --- installing -------------------------------------------------------------------------------
# Only the package itself may come in: whatever else it pulled in would stay after its removal.
apt-get install -s --no-install-recommends "$deb" >"$work/simulated" 2>&1 ||
    fail "apt-get cannot install the package: $(cat "$work/simulated")"
incoming=$(sed -n 's/^Inst \([^ ]*\) .*/\1/p' "$work/simulated" | grep -vx "$PACKAGE" || true)
[[ -z $incoming ]] ||
    fail "installing would also bring in: $(tr '\n' ' ' <<<"$incoming")(install them first: scripts/deps)"

# What of the package's paths exists before it is installed: those must be there afterwards too,
# the rest must be gone again.
while read -r path; do
    [[ -e $path ]] && echo "$path"
done <"$work/contents" >"$work/existing-before"
for path in "${expected_files[@]}"; do
    [[ ! -e $path ]] || fail "$path exists before the package is installed"
done

say "apt-get install $(basename "$deb")"
installed_by_us=1
: >"$MARKER"
apt_get install --no-install-recommends "$deb" >"$artifacts/apt-install.log" 2>&1 ||
    fail "apt-get install failed (see $artifacts/apt-install.log)"
[[ $(package_status) == installed ]] || fail "after apt-get install the package is $(package_status)"
for path in "${expected_files[@]}"; do
    [[ -e $path ]] || fail "$path is missing after the installation"
done
[[ -f /usr/share/qt6/translations/qtbase_es.qm ]] ||
    fail "Qt's Spanish translations are missing although the package depends on them"

if ! report=$(desktop-file-validate /usr/share/applications/orvanta-sync.desktop 2>&1) ||
    grep -Eq 'error:|warning:' <<<"$report"; then
    fail "desktop-file-validate on the installed entry: $report"
fi
report=$(appstreamcli validate --no-net --no-color "/usr/share/metainfo/$appstream_id.metainfo.xml" 2>&1) ||
    fail "appstreamcli validate --no-net on the installed metadata: $report"
say "installed; the desktop entry and the AppStream metadata validate"

# --- the installed program --------------------------------------------------------------------
say "driving $PROGRAM"
e2e_status=0
# run-e2e.sh ends what it started when told to stop.
timeout --kill-after=30 "$E2E_LIMIT" "$here/../e2e/run-e2e.sh" --scenario installed \
    --app "$PROGRAM" --service "$service" --artifacts "$artifacts/e2e" 9>&- || e2e_status=$?

# --- removing ---------------------------------------------------------------------------------
say "apt-get remove $PACKAGE"
apt_get remove "$PACKAGE" >"$artifacts/apt-remove.log" 2>&1 ||
    fail "apt-get remove failed (see $artifacts/apt-remove.log)"
installed_by_us=0
rm -f "$MARKER"
status=$(package_status)
[[ -z $status || $status == not-installed ]] ||
    fail "after apt-get remove dpkg still knows the package as '$status'"
left=()
while read -r path; do
    [[ -e $path ]] || continue
    grep -qxF "$path" "$work/existing-before" || left+=("$path")
done <"$work/contents"
((${#left[@]} == 0)) || fail "left after the removal: ${left[*]}"
say "removed; nothing of the package is left"

((e2e_status == 0)) || fail "the installed program failed its run (exit $e2e_status; see $artifacts/e2e)"
say "passed"
