#!/usr/bin/env bash
# check-packaging-files.sh --source-dir DIR --build-dir DIR --version X.Y.Z --appstream-id ID
#
# The files that a Linux installation adds to the program, checked without installing anything:
# the desktop entry (desktop-file-validate), the configured AppStream metadata (appstreamcli
# validate --no-net), the version that the metadata, the Debian changelog and the manual page
# name (each must be the project's version), and the committed hicolor PNGs, which must still be
# the images that packaging/icons/generate makes from resources/icon.ico.
set -euo pipefail

usage() {
    sed -n '2p' "${BASH_SOURCE[0]}" | sed 's/^# /usage: /' >&2
    exit 2
}
source_dir="" build_dir="" version="" appstream_id=""
while (($#)); do
    case "$1" in
        --source-dir) source_dir=${2:-} ;;
        --build-dir) build_dir=${2:-} ;;
        --version) version=${2:-} ;;
        --appstream-id) appstream_id=${2:-} ;;
        *) usage ;;
    esac
    shift 2 || usage
done
[[ -n $source_dir && -n $build_dir && -n $version && -n $appstream_id ]] || usage

failures=0
fail() {
    printf 'FAIL: %s\n' "$*" >&2
    failures=$((failures + 1))
}
ok() { printf 'ok: %s\n' "$*"; }

work=$(mktemp -d "${TMPDIR:-/tmp}/orvanta-packaging.XXXXXX")
trap 'rm -rf "$work"' EXIT

desktop=$source_dir/packaging/orvanta-sync.desktop
metainfo=$build_dir/packaging/$appstream_id.metainfo.xml

# desktop-file-validate exits 0 on warnings; only its hints are acceptable.
if report=$(desktop-file-validate "$desktop" 2>&1) && ! grep -Eq 'error:|warning:' <<<"$report"; then
    ok "desktop-file-validate accepts $desktop"
else
    fail "desktop-file-validate: $report"
fi

if report=$(appstreamcli validate --no-net --no-color "$metainfo" 2>&1); then
    ok "appstreamcli validate --no-net accepts $metainfo"
else
    fail "appstreamcli validate --no-net $metainfo: $report"
fi

# named_version WHAT FOUND: the version that WHAT names must be the project's.
named_version() {
    if [[ $2 == "$version" ]]; then
        ok "$1 names version $version"
    else
        fail "$1 names version '$2', the project's version is $version"
    fi
}
named_version "the newest AppStream release" "$(grep -o '<release [^>]*version="[^"]*"' \
    "$metainfo" | head -n 1 | sed 's/.*version="\([^"]*\)".*/\1/')"
named_version "the newest entry of packaging/debian/changelog" \
    "$(dpkg-parsechangelog -l "$source_dir/packaging/debian/changelog" -S Version)"
named_version "the manual page packaging/orvanta-sync.1" \
    "$(sed -n 's/^\.TH .*"orvanta-sync \([^"]*\)".*/\1/p' "$source_dir/packaging/orvanta-sync.1")"

# The committed icons against a fresh derivation from icon.ico, pixel by pixel.
"$source_dir/packaging/icons/generate" "$work/icons" >/dev/null
committed=$(cd "$source_dir/packaging/icons" && find hicolor -name '*.png' | sort)
made=$(cd "$work/icons" && find hicolor -name '*.png' | sort)
if [[ $committed != "$made" ]]; then
    fail "packaging/icons holds [$(tr '\n' ' ' <<<"$committed")], generate makes [$(tr '\n' ' ' <<<"$made")]"
fi
for icon in $made; do
    [[ -f $source_dir/packaging/icons/$icon ]] || continue
    size=$(identify -format '%wx%h' "$source_dir/packaging/icons/$icon")
    expected=$(basename "$(dirname "$(dirname "$icon")")")
    [[ $size == "$expected" ]] || fail "packaging/icons/$icon is $size, its folder says $expected"
    differing=$(compare -metric AE "$source_dir/packaging/icons/$icon" "$work/icons/$icon" null: 2>&1 || true)
    [[ $differing == 0 ]] ||
        fail "packaging/icons/$icon is not what packaging/icons/generate makes from resources/icon.ico ($differing pixels differ): run it and commit the result"
done
((failures)) || ok "the hicolor PNGs are the images of resources/icon.ico"

((failures == 0)) || exit 1
