#!/usr/bin/env bash
# The whole system in the small virtual machine with vivid loaded, by hand:
# it is started the README's way and used as a user would (vivid_system.sh),
# printing each step's time. Every program start reads its libraries through
# the machine's shared root under software emulation, so a run takes about
# four and a half minutes: too long for a test under CTest, whose machine
# runs are bounded at two; the capture layer's own run (run_vivid.sh) is the
# one CTest makes.
#   run_vivid_system.sh SOURCE_DIR BUILD_DIR [CPUS]
# The build tree must be outside /tmp (the machine's /tmp is its own); the
# run's files and the system's logs are left in BUILD_DIR/vm-system.
set -uo pipefail
source "$1/tests/support/ci_skip.sh"
vm="${KIV_SHARED_DIR:-$1/../shared}/tools/vm/run-in-vm"
[ -f "$vm" ] || kiv_cannot_run "no $vm (the shared tools beside the source tree)"
for p in qemu-system-x86_64 busybox cpio; do
  command -v "$p" >/dev/null || kiv_cannot_run "$p is missing (scripts/install-packages.sh installs it)"
done
ls /boot/vmlinuz-* >/dev/null 2>&1 || kiv_cannot_run "no kernel in /boot (scripts/install-packages.sh installs linux-image-amd64)"
[ -x "$2/tests/bin/vivid_scan_watch" ] || kiv_cannot_run "no $2/tests/bin/vivid_scan_watch (build it)"
share="$2/vm-system"
rm -rf "$share/logs"
mkdir -p "$share"
# The camera's sound card plays this file; made here, where ffmpeg is quick.
ffmpeg -nostdin -v error -y -f lavfi -i sine=sample_rate=48000 -f lavfi -i testsrc=size=320x240:rate=25 -t 10 \
  -c:v mpeg1video -c:a mp2 -f mpeg "$share/webcam.mpg" || exit 1
bash "$vm" --modules "vivid n_devs=1" --share "$share" --cpus "${3:-8}" --timeout 400 -- \
  bash "$1/tests/common/platform/capture/vm/vivid_system.sh" "$1" "$2" "$share/webcam.mpg" "$share"
status=$?
[ "$status" = 125 ] && [ -f "$share/.run-in-vm/console" ] && tail -n 30 "$share/.run-in-vm/console"
exit "$status"
