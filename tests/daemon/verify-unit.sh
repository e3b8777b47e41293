#!/usr/bin/env bash
# verify-unit.sh UNIT PROGRAM
# systemd-analyze verify on the service's unit, with ExecStart pointing at the built PROGRAM
# (verify checks that the command exists, and /usr/bin/orvanta-syncd is not installed here).
# Installs the systemd package when systemd-analyze is missing and this runs as root; exits 77
# (skipped) when it can do neither. Then checks the settings the service relies on.
set -euo pipefail
unit=$1 program=$2
if ! command -v systemd-analyze >/dev/null; then
    [[ $(id -u) -eq 0 ]] || { echo "SKIPPED: systemd-analyze is missing"; exit 77; }
    DEBIAN_FRONTEND=noninteractive apt-get -y -q -o DPkg::Lock::Timeout=120 \
        install --no-install-recommends systemd >/dev/null
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/orvanta-unit.XXXXXX")
trap 'rm -rf "$work"' EXIT
sed "s|^ExecStart=/usr/bin/orvanta-syncd |ExecStart=$program |" "$unit" >"$work/orvanta-syncd.service"
grep -qxF "ExecStart=$program run" "$work/orvanta-syncd.service" || {
    echo "FAILED: the unit has no ExecStart=/usr/bin/orvanta-syncd run"
    exit 1
}
# verify prints problems and fails on most of them; any output at all is a problem here.
output=$(SYSTEMD_LOG_LEVEL=notice systemd-analyze verify --man=no "$work/orvanta-syncd.service" 2>&1) || {
    echo "$output"
    echo "FAILED: systemd-analyze verify"
    exit 1
}
if [[ -n $output ]]; then
    echo "$output"
    echo "FAILED: systemd-analyze verify complained"
    exit 1
fi
for setting in Type=simple DynamicUser=yes StateDirectory=orvanta-sync StateDirectoryMode=0700 \
    NoNewPrivileges=yes ProtectSystem=strict ProtectHome=yes PrivateTmp=yes \
    "RestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX AF_NETLINK"; do
    grep -qxF "$setting" "$unit" || { echo "FAILED: the unit lacks $setting"; exit 1; }
done
if grep -q '^\[Install\]' "$unit" && ! grep -qxF "WantedBy=multi-user.target" "$unit"; then
    echo "FAILED: the unit is not wanted by multi-user.target"
    exit 1
fi
echo "PASSED: systemd-analyze verify accepts the unit"
