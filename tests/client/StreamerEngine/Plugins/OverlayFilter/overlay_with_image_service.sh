#!/usr/bin/env bash
# The built OverlayFilter.so against the real image service in the module
# host: the installed logo, named by its absolute path in the installation's
# bin folder, is drawn on a 640x480 frame inside columns 559-630 and rows
# 399-470 only. Arguments: the bin folder, overlay_cli, kivreg, ci_skip.sh.
set -euo pipefail
bin="$1" cli="$2" kivreg="$3"
. "$4"
[ -n "${KIV_IN_NETNS:-}" ] || kiv_cannot_run "runs in its own network namespace"

root="$(mktemp -d /tmp/kiv-overlay-XXXXXX)"
pids=()
cleanup() { for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done; rm -rf "$root"; }
trap cleanup EXIT
export KIV_ROOT="$root" HOME="$root" QT_QPA_PLATFORM=offscreen
program="$root/program"
mkdir -m 0755 "$program" "$root/install" "$root/install/bin"
cp "$bin/Kiv" "$bin/KivImageProcessing.so" "$bin/libVek.so" "$program/"
[ -e "$bin/LibKivStreamer.so" ] && cp "$bin/LibKivStreamer.so" "$program/"
cp "$bin/KivLogoOverlay.png" "$root/install/bin/"
"$kivreg" set 'Software\Dorvane\Kiv' InstallDir --string "$root/install"

"$bin/vekdirectory" > "$root/directory.out" 2>&1 &
pids+=($!)
# The host's working folder is not the installation's: the path must be absolute.
(cd "$program" && exec ./Kiv) > "$root/host.out" 2>&1 &
pids+=($!)

answer="$(cd / && "$cli" "$bin/Plugins/OverlayFilter/OverlayFilter.so" 640 480)"
echo "$answer"
read -r word x0 y0 x1 y1 <<< "$answer"
[ "$word" = box ] || { echo "no logo drawn"; cat "$root/host.out" "$root"/ProgramData/Dorvane/Logs/*.log 2>/dev/null; exit 1; }
if (( x0 < 559 || y0 < 399 || x1 > 630 || y1 > 470 || x1 - x0 < 36 || y1 - y0 < 36 )); then
  echo "logo outside its corner or too small"; exit 1
fi
echo "overlay with the image service ok"
