#!/bin/sh
# Runs a test program in a private network namespace with only lo, up, so
# that its traffic (Wake-on-LAN, name look-ups that must fail) never leaves
# the namespace. Where a namespace cannot be made it skips (77), or fails
# under CI.
. "$(dirname "$0")/../../support/ci_skip.sh"
if ! command -v unshare >/dev/null 2>&1 || ! unshare -n true 2>/dev/null; then
  kiv_cannot_run "unshare -n is not permitted here"
fi
exec unshare -n sh -c 'ip link set lo up && KIV_IN_NETNS=1 exec "$@"' sh "$@"
