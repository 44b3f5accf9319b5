#!/usr/bin/env bash
# Installs the launcher's unit for an existing user into a temporary unit
# folder, has systemd-analyze verify it, removes it again, and checks that a
# bad option fails. Arguments: the service program, the settings command.
set -euo pipefail
service="$1"
kivreg="$2"
root="$(mktemp -d /tmp/kiv-service-XXXXXX)"
trap 'rm -rf "$root"' EXIT
chmod 0755 "$root"
export KIV_ROOT="$root" HOME="$root"
units="$root/units"
install="$root/install"
mkdir -p "$units" "$install/bin"
chmod 0755 "$install" "$install/bin"
printf '#!/bin/sh\nexit 0\n' > "$install/bin/KivLauncher"
chmod 0755 "$install/bin/KivLauncher"
"$kivreg" set 'Software\Dorvane\Kiv' InstallDir --string "$install/"
"$kivreg" set 'Software\Dorvane\Kiv\Config' service.unitFolder --string "$units"

# An existing user other than the special one systemd warns about.
user=daemon
getent passwd "$user" >/dev/null || user=nobody

out="$("$service" -install kiv "$user")"
[ "$out" = "Service installed!" ] || { echo "unexpected: $out"; exit 1; }
unit="$units/kiv.service"
grep -qx "User=$user" "$unit"
grep -qx "ExecStart=\"$install/bin/KivLauncher\" --fromService" "$unit"
grep -qx 'Restart=always' "$unit"
grep -qx 'RestartSec=60' "$unit"
[ "$("$kivreg" get 'Software\Dorvane\Kiv' LoginUser)" = "$user" ]

if command -v systemd-analyze >/dev/null; then
  systemd-analyze verify "$unit"
else
  echo "systemd-analyze is not installed: verify step skipped"
fi

out="$("$service" -uninstall kiv)"
[ "$out" = "Service uninstalled!" ] || { echo "unexpected: $out"; exit 1; }
[ ! -e "$unit" ]

status=0
"$service" -frobnicate kiv >/dev/null || status=$?
echo "exit status after a bad option: $status"
[ "$status" -ne 0 ]
echo "service unit ok"
