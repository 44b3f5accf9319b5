#!/bin/sh
# Runs a test program in a private mount namespace whose /run says that a
# service manager runs (/run/systemd/system), so that the start and stop of
# services go to the systemctl the test puts first on PATH. Where a mount
# namespace cannot be made it skips (77), or fails under CI.
. "$(dirname "$0")/../../support/ci_skip.sh"
if ! command -v unshare >/dev/null 2>&1 || ! unshare -m true 2>/dev/null; then
  kiv_cannot_run "unshare -m is not permitted here"
fi
exec unshare -m sh -c 'mount -t tmpfs tmpfs /run && mkdir -p /run/systemd/system && KIV_SERVICE_MANAGER_STANDIN=1 exec "$@"' sh "$@"
