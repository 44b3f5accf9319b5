# The private network of a benchmark's own namespace: two ends of a veth
# pair, 10.93.0.1 and 10.93.0.2, with multicast and the default route over
# them, so that servers on one end and their players on the other talk as
# hosts of a LAN would, and local sources are accepted on both ends.
bench_veth_pair() {
  ip link set lo up
  ip link add kivb0 type veth peer name kivb1
  ip addr add 10.93.0.1/24 dev kivb0
  ip addr add 10.93.0.2/24 dev kivb1
  for dev in kivb0 kivb1; do ip link set $dev up; ip link set $dev multicast on; done
  ip route add default via 10.93.0.2 dev kivb0
  for conf in all kivb0 kivb1; do
    echo 1 >/proc/sys/net/ipv4/conf/$conf/accept_local 2>/dev/null || true
    echo 0 >/proc/sys/net/ipv4/conf/$conf/rp_filter 2>/dev/null || true
  done
}

# A player in a namespace of its own, joined to this one by a veth pair:
# DEV here holds 10.78.0.1, PEER there 10.78.0.2, each the other's default
# route. Sets `player` (the namespace's holder) and defines on_player CMD.
bench_player_netns() {
  local dev=$1 peer=$2
  ip link set lo up
  ip link add "$dev" type veth peer name "$peer" || return 1
  unshare -n sleep 3600 &
  player=$!
  for _ in $(seq 1 50); do
    [ "$(readlink /proc/$player/ns/net)" != "$(readlink /proc/self/ns/net)" ] && break
    sleep 0.1
  done
  ip link set "$peer" netns "$player"
  ip addr add 10.78.0.1/24 dev "$dev"
  ip link set "$dev" up
  ip route add default via 10.78.0.2 dev "$dev"
  on_player() { nsenter -t "$player" -n "$@"; }
  on_player ip link set lo up
  on_player ip addr add 10.78.0.2/24 dev "$peer"
  on_player ip link set "$peer" up
  on_player ip route add default via 10.78.0.1 dev "$peer"
}
