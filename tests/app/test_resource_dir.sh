#!/usr/bin/env bash
# The resource directory rule, in the build tree and in an installed tree: a probe placed beside
# orvanta-sync must find icon.ico in both.
#   test_resource_dir.sh BUILD_DIR PROBE
set -euo pipefail
build_dir=$1
probe=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

check() {
    local where=$1 bin_dir=$2
    cp "$probe" "$bin_dir/resource_dir_probe"
    if ! found=$("$bin_dir/resource_dir_probe"); then
        echo "FAIL: $where: no icon.ico in '$found'" >&2
        exit 1
    fi
    rm -f "$bin_dir/resource_dir_probe"
    echo "ok: $where uses $found"
}

check "build tree" "$build_dir/bin"
cmake --install "$build_dir" --prefix "$work/prefix" --component Unspecified >/dev/null
[[ -x $work/prefix/bin/orvanta-sync ]] || { echo "FAIL: nothing installed" >&2; exit 1; }
check "installed tree" "$work/prefix/bin"
[[ -f $work/prefix/share/applications/orvanta-sync.desktop ]] ||
    { echo "FAIL: no desktop entry installed" >&2; exit 1; }
