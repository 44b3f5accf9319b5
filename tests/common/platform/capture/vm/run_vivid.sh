#!/usr/bin/env bash
# Boots the small virtual machine with vivid loaded and runs the V4L2 test
# program inside it. run_vivid.sh SOURCE_DIR TEST_PROGRAM BUILD_DIR (shared
# with the machine, so that the program and its libraries are seen there).
set -uo pipefail
source "$1/tests/support/ci_skip.sh"
# The shared tools lie beside the source tree (KIV_SHARED_DIR: elsewhere,
# as for a work tree of its own).
vm="${KIV_SHARED_DIR:-$1/../shared}/tools/vm/run-in-vm"
[ -f "$vm" ] || kiv_cannot_run "no $vm (the shared tools beside the source tree)"
for p in qemu-system-x86_64 busybox cpio; do
  command -v "$p" >/dev/null || kiv_cannot_run "$p is missing (scripts/install-packages.sh installs it)"
done
ls /boot/vmlinuz-* >/dev/null 2>&1 || kiv_cannot_run "no kernel in /boot (scripts/install-packages.sh installs linux-image-amd64)"
mkdir -p "$3"
# The machine's own bound is below the test's, so that a machine that hangs
# is reported as such (the shared copy may have lost its modes: run by bash).
bash "$vm" --modules "vivid n_devs=1" --share "$3" --timeout 110 -- "$2" --gtest_color=no
status=$?
[ "$status" = 125 ] && [ -f "$3/.run-in-vm/console" ] && tail -n 30 "$3/.run-in-vm/console"
exit "$status"
