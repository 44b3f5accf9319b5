#!/bin/sh
# Runs a test program in a private network namespace with only lo, up, so
# that its traffic (Wake-on-LAN, name look-ups that must fail) never leaves
# the namespace. Exits 77 (skipped) where a namespace cannot be made.
if ! command -v unshare >/dev/null 2>&1 || ! unshare -n true 2>/dev/null; then
  echo "unshare -n is not permitted here: skipped"
  exit 77
fi
exec unshare -n sh -c 'ip link set lo up && KIV_IN_NETNS=1 exec "$@"' sh "$@"
