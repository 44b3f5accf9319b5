#!/usr/bin/env bash
# The media server follows the network address while it runs. The module
# (with stand-ins of the other modules on the bus) runs in a private network
# namespace on one end of a veth pair, with no listen address set, so that
# it takes the address of the default route's interface; a player's
# namespace, made here too, holds the other end. There gssdp-discover
# watches the announcements: when the server's address is replaced, the
# device says byebye and is announced at its new location within 5 s; a
# storm of ten changes in a second moves it once, after it settles.
# Arguments: the module host program, kivreg, the build folder.
set -u
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/../netns_prelude.sh"
host="$1" kivreg="$2" build="$3"

kiv_netns_enter KIV_UPNP_NETNS "$@"
kiv_netns_need ip curl gssdp-discover nsenter xmllint

# The player's namespace: a process that sleeps there, entered by its id.
unshare -n sleep 300 &
player=$!
trap 'kill $player 2>/dev/null' EXIT
in_player() { nsenter -t "$player" -n "$@"; }
for _ in $(seq 1 50); do
  [ "$(readlink /proc/$player/ns/net)" != "$(readlink /proc/self/ns/net)" ] && break
  sleep 0.1
done

ip link set lo up
ip link add kivf0 type veth peer name kivf1 || kiv_cannot_run "no veth pair in this namespace"
ip link set kivf1 netns "$player"
# Removing the first address of a subnet promotes the next one, as a
# renumbered interface does, instead of taking the others with it.
echo 1 >/proc/sys/net/ipv4/conf/kivf0/promote_secondaries
ip addr add 10.93.0.1/24 dev kivf0
ip link set kivf0 multicast on
ip link set kivf0 up
ip route add default via 10.93.0.2
in_player ip link set lo up
in_player ip addr add 10.93.0.2/24 dev kivf1
in_player ip link set kivf1 multicast on
in_player ip link set kivf1 up

kiv_netns_root
trap 'exec 3>&- 2>/dev/null; kill $player 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
"$kivreg" set 'Software\Dorvane\Kiv' InstallDir --string "$build" >/dev/null
"$kivreg" set 'Software\Dorvane\Kiv' Version --string 2.1.0 >/dev/null

kiv_netns_start "$host"
base="$(kiv_netns_await_line UP)"
if [ -z "$base" ]; then
  echo "the module did not start:"; cat "$work/out" "$work/err"
  exit 1
fi
echo "device at $base"
check "the device runs on the default route's address" grep -q '^http://10\.93\.0\.1:' <<<"$base"

watch() { # output file: announcements and byebyes seen by the player for 9 s
  in_player gssdp-discover -i kivf1 --timeout=9 -m all -t urn:schemas-upnp-org:device:MediaServer:1 >"$1" 2>/dev/null &
  sleep 1.5 # its own search is answered first
}
# The byebyes before the last announcement (gssdp-discover reports every
# resource as unavailable when its watch ends), and the announcements.
byebyes() { awk '/resource unavailable/ {n++} /resource available/ {seen=n} END {print seen+0}' "$1"; }
announcements() { grep -c "resource available" "$1"; }
# await_location FILE ADDRESS: seconds (one decimal) until FILE shows a
# location on ADDRESS, from $changed; empty after 8 s.
await_location() {
  local _
  for _ in $(seq 1 80); do
    if grep -q "Location: http://$2:" "$1"; then
      local tenths=$(( ($(date +%s%N) - changed) / 100000000 ))
      echo "$((tenths / 10)).$((tenths % 10))" # 0.1, not .1: within5 reads the whole seconds
      return 0
    fi
    sleep 0.1
  done
}
within5() { [ -n "$1" ] && [ "${1%.*}" -lt 5 ]; }

watch "$work/move.txt"
check "the player sees the device at its first address" grep -q 'Location: http://10\.93\.0\.1:' "$work/move.txt"
changed=$(date +%s%N)
ip addr add 10.93.0.9/24 dev kivf0
ip addr del 10.93.0.1/24 dev kivf0
after="$(await_location "$work/move.txt" 10.93.0.9)"
echo "announced at the new address after ${after:-(never)} s"
check "the new address is announced within 5 s" within5 "$after"
check "the old one said byebye first" \
  awk '/resource unavailable/ {gone=1} /Location: http:\/\/10\.93\.0\.9:/ {exit !gone} END {if (!gone) exit 1}' "$work/move.txt"
location="$(sed -n 's/.*Location: *\(http:\/\/10\.93\.0\.9:[^ ]*\).*/\1/p' "$work/move.txt" | head -n 1 | tr -d '\r')"
check "the description at the new location parses" \
  bash -c "in_player() { nsenter -t $player -n \"\$@\"; }; in_player curl -s --max-time 5 '$location' | xmllint --noout -"
sleep 8 # the watch ends
check "one move is one byebye and one announcement" \
  test "$(byebyes "$work/move.txt")" -eq 1 -a "$(announcements "$work/move.txt")" -eq 2

# The storm renumbers the interface three times over; only where it ends counts.
watch "$work/storm.txt"
changed=$(date +%s%N)
{
  for step in "add 10.93.0.21" "add 10.93.0.22" "del 10.93.0.9" "add 10.93.0.9" "del 10.93.0.21" \
              "add 10.93.0.21" "del 10.93.0.22" "add 10.93.0.22" "del 10.93.0.9" "del 10.93.0.22"; do
    echo "addr ${step}/24 dev kivf0"
  done
} | ip -batch -
took=$(( ($(date +%s%N) - changed) / 1000000 ))
final="$(ip -4 -o addr show dev kivf0 | awk '{print $4}' | cut -d/ -f1 | head -n 1)"
echo "ten changes in $took ms, ending on $final"
check "the storm took less than a second" test "$took" -lt 1000
after="$(await_location "$work/storm.txt" "$final")"
echo "announced ${after:-(never)} s after the storm began"
check "after the storm the device is announced at the address left" test -n "$after"
sleep 8 # the watch ends; a second move would have come by then
check "the storm moved it once: one byebye, one announcement" \
  test "$(byebyes "$work/storm.txt")" -eq 1 -a "$(announcements "$work/storm.txt")" -eq 2

# With no address left the device waits for one, as at start, and comes
# back on the address the interface gets.
ip addr flush dev kivf0
sleep 2.5 # the change settles and the device goes down
watch "$work/back.txt"
changed=$(date +%s%N)
ip addr add 10.93.0.1/24 dev kivf0
ip route add default via 10.93.0.2
after="$(await_location "$work/back.txt" 10.93.0.1)"
echo "announced ${after:-(never)} s after an address came back"
check "without an address the device waits and comes back on the new one" within5 "$after"
check "and it was not announced at the address that went" bash -c "! grep -q 'Location: http://$final:' '$work/back.txt'"

kill "$player" 2>/dev/null
kiv_netns_finish
