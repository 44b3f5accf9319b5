#!/bin/sh
# Inside a private network namespace: captures lo with tcpdump while a link
# authenticates and relays a request against the stand-in, then checks the
# capture: every byte of the link lies inside TLS records, and the password
# appears nowhere.
# Usage: capture_check.sh <vekclient_tests>
. "$(dirname "$0")/../../support/ci_skip.sh"
tests="$1"
command -v tcpdump >/dev/null 2>&1 || kiv_cannot_run "tcpdump is not installed (scripts/install-packages.sh)"
[ -n "${KIV_IN_NETNS:-}" ] || kiv_cannot_run "runs in a network namespace (through run_in_netns.sh)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
tcpdump -i lo -U -s 0 -w "$work/lo.pcap" >"$work/tcpdump.txt" 2>&1 &
dump=$!
for _ in $(seq 50); do grep -q "listening on" "$work/tcpdump.txt" && break; sleep 0.1; done
grep -q "listening on" "$work/tcpdump.txt" || { kill "$dump"; kiv_cannot_run "tcpdump cannot capture: $(cat "$work/tcpdump.txt")"; }
"$tests" --gtest_filter=ServiceLinkNetns.AuthenticatesRelaysAndReportsToTheTray
status=$?
sleep 0.5
kill "$dump"
wait "$dump" 2>/dev/null
[ "$status" -eq 0 ] || { echo "the link test failed"; exit 1; }
exec python3 "$(dirname "$0")/pcap_tls_check.py" "$work/lo.pcap" secret
