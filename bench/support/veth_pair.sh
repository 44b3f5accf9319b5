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
