#!/usr/bin/env bash
# The clean-up program itself, quiet, on a temporary root: a link from the
# data folder to an outside folder leaves that folder intact, and a run with
# /keepfolders leaves the data byte for byte while it stops the
# installation's program (and not a copy of it started from elsewhere); a
# run without the rights changes nothing.
# Arguments: KivCleaner, kivreg, ci_skip.sh.
set -euo pipefail
cleaner="$1"
kivreg="$2"
source "$3"
[ -x /bin/sleep ] || kiv_cannot_run "no /bin/sleep to make stub programs from"

root="$(mktemp -d /tmp/kiv-cleaner-XXXXXX)"
outside="$(mktemp -d /tmp/kiv-cleaner-outside-XXXXXX)"
install="$(mktemp -d /tmp/kiv-cleaner-install-XXXXXX)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null || true; done
  rm -rf "$root" "$outside" "$install"
}
trap cleanup EXIT
export KIV_ROOT="$root" HOME="$root" XDG_CONFIG_HOME="$root/.config"
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
key='Software\Dorvane\Kiv'
data="$root/ProgramData/Dorvane"

register() {
  "$kivreg" set "$key" InstallDir --string "$install"
  "$kivreg" set "$key" lang --string en
  "$kivreg" set "$key\\Config" service.unitFolder --string "$root/units"
}
listing() { (cd "$1" && find . | sort && find . -type f -print0 | sort -z | xargs -0 -r sha256sum); }
runs() { [ -n "$(readlink "/proc/$1/exe" 2>/dev/null || true)" ]; }

register

# Without the rights (not the root folder's owner, or a system unit without
# being root) the quiet run ends at once with 0 and changes nothing.
mkdir -p "$data" "$install/bin" "$root/units"
echo users > "$data/KivUsers.db"
rootBefore="$(listing "$root")"
if [ "$(id -u)" -eq 0 ]; then
  out="$(timeout 60 setpriv --reuid=nobody --regid=nogroup --clear-groups "$cleaner" /quiet)" ||
    { echo "the run without rights ended with $?"; exit 1; }
else
  : > "$root/units/KivMediaService.service"
  rootBefore="$(listing "$root")"
  out="$(timeout 60 "$cleaner" /quiet)" || { echo "the run without rights ended with $?"; exit 1; }
  rm "$root/units/KivMediaService.service"
fi
[ -z "$out" ] || { echo "the run without rights printed: $out"; exit 1; }
[ "$(listing "$root")" = "$rootBefore" ] || { echo "the run without rights changed the root"; exit 1; }
[ -n "$("$kivreg" list "$key")" ] || { echo "the run without rights cleaned the registry"; exit 1; }
rm -f "$data/KivUsers.db"

# First run: everything goes but what the link points at.
mkdir -p "$outside/keep/deeper" "$data/KivUsers" "$install/bin"
echo mine > "$outside/keep/deeper/file"
echo users > "$data/KivUsers/KivUsers.db"
ln -s "$outside/keep" "$data/link"
outsideBefore="$(listing "$outside")"
out="$(timeout 60 "$cleaner" /quiet)" || { echo "quiet run failed: $?"; exit 1; }
[ -z "$out" ] || { echo "the quiet run printed: $out"; exit 1; }
[ "$(listing "$outside")" = "$outsideBefore" ] || { echo "the outside folder changed"; exit 1; }
[ ! -e "$data" ] && [ ! -L "$data" ] || { echo "the data folder is still there"; exit 1; }
[ ! -e "$install" ] || { echo "the installation folder is still there"; exit 1; }
[ -z "$("$kivreg" list "$key" || true)" ] || { echo "the registry tree is still there"; exit 1; }

# Second run: the data stays byte for byte; only the installation's program stops.
mkdir -p "$install/bin" "$outside/bin" "$data/KivUsers" "$data/Logs"
register
echo users > "$data/KivUsers/KivUsers.db"
echo line > "$data/Logs/Kiv.log"
cp /bin/sleep "$install/bin/Kiv"
cp /bin/sleep "$outside/bin/Kiv"
"$install/bin/Kiv" 120 & ours=$!; pids+=("$ours")
"$outside/bin/Kiv" 120 & theirs=$!; pids+=("$theirs")
for _ in $(seq 100); do
  [ "$(readlink "/proc/$ours/exe" 2>/dev/null || true)" = "$install/bin/Kiv" ] &&
  [ "$(readlink "/proc/$theirs/exe" 2>/dev/null || true)" = "$outside/bin/Kiv" ] && break
  sleep 0.05
done
before="$(listing "$root/ProgramData")"
timeout 60 "$cleaner" /keepfolders /quiet > /dev/null || { echo "keepfolders run failed"; exit 1; }
[ "$(listing "$root/ProgramData")" = "$before" ] || { echo "the data changed"; diff <(echo "$before") <(listing "$root/ProgramData") || true; exit 1; }
runs "$ours" && { echo "the installation's program still runs"; exit 1; }
runs "$theirs" || { echo "the copy started elsewhere was stopped"; exit 1; }
echo "clean-up program ok"
