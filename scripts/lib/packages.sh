# Installs Debian packages that are not installed yet. Sourced by the scripts that need packages
# (scripts/deps, scripts/fuzz, scripts/test-windows, scripts/windows-sdk):
#   source "$(dirname "$0")/lib/packages.sh"
#   orvanta_install_missing PACKAGE…
# Does nothing when every package is installed. Otherwise, as root, it updates the package lists
# first (a fresh machine has none, or old ones) and installs only the missing packages, without
# their recommendations; without root it names them and fails. Everything it prints goes to
# standard error, so that a script's standard output stays its own. Returns non-zero on failure.

orvanta_install_missing() {
    local missing=() package
    for package in "$@"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
            missing+=("$package")
    done
    ((${#missing[@]})) || return 0
    echo "Installing: ${missing[*]}" >&2
    if [[ $(id -u) -ne 0 ]]; then
        echo "Run as root (or install these packages yourself): ${missing[*]}" >&2
        return 1
    fi
    apt-get update -qq >&2 || return 1
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq -o DPkg::Lock::Timeout=600 \
        --no-install-recommends "${missing[@]}" >&2 || return 1
}
