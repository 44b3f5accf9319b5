#!/bin/sh
# Runs a test program beside a home router of its own: in a private network
# namespace, the program's side of a veth pair (192.168.77.2, default route
# via .1) and, in a second namespace, the other side (192.168.77.1) with
# miniupnpd answering UPnP gateway control on it. SSDP and every mapping stay
# inside. The program finds KIV_GW_PID (miniupnpd) and KIV_GW_MAC in its
# environment.
. "$(dirname "$0")/../../support/ci_skip.sh"
if [ "${1:-}" != "--inside" ]; then
  for tool in unshare nsenter ip nft miniupnpd upnpc; do
    command -v "$tool" >/dev/null 2>&1 || kiv_cannot_run "$tool is missing (scripts/install-packages.sh)"
  done
  unshare -n true 2>/dev/null || kiv_cannot_run "unshare -n is not permitted here"
  exec unshare -n sh "$0" --inside "$@"
fi
shift
set -e
work=$(mktemp -d)
gateway=""
daemon=""
cleanup() {
  [ -n "$daemon" ] && kill -CONT "$daemon" 2>/dev/null && kill "$daemon" 2>/dev/null
  [ -n "$gateway" ] && kill "$gateway" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
ip link set lo up
# The router's namespace: a process that holds it while the test runs.
unshare -n sleep 900 &
gateway=$!
i=0
while [ "$(readlink /proc/$gateway/ns/net 2>/dev/null)" = "$(readlink /proc/$$/ns/net)" ] || \
      [ -z "$(readlink /proc/$gateway/ns/net 2>/dev/null)" ]; do
  i=$((i + 1)); [ $i -lt 500 ] || { echo "router namespace not made"; exit 1; }
  sleep 0.01
done
ip link add kivlan0 type veth peer name kivgw0
ip link set kivgw0 netns "$gateway"
ip addr add 192.168.77.2/24 dev kivlan0
ip link set kivlan0 up
inrouter() { nsenter -t "$gateway" -n "$@"; }
inrouter ip link set lo up
inrouter ip addr add 192.168.77.1/24 dev kivgw0
inrouter ip link set kivgw0 up
inrouter ip link add kivwan0 type veth peer name kivwan1
inrouter ip addr add 11.22.33.44/24 dev kivwan0
inrouter ip link set kivwan0 up
inrouter ip link set kivwan1 up
inrouter ip route add default via 11.22.33.1 dev kivwan0 onlink
ip route add default via 192.168.77.1 dev kivlan0
cat > "$work/rules.nft" <<'RULES'
table inet filter {
  chain forward { type filter hook forward priority 0; policy accept; jump miniupnpd; }
  chain miniupnpd { }
  chain prerouting { type nat hook prerouting priority -100; policy accept; jump prerouting_miniupnpd; }
  chain postrouting { type nat hook postrouting priority 100; policy accept; jump postrouting_miniupnpd; }
  chain prerouting_miniupnpd { }
  chain postrouting_miniupnpd { }
}
RULES
inrouter nft -f "$work/rules.nft"
cat > "$work/miniupnpd.conf" <<CONF
ext_ifname=kivwan0
listening_ip=kivgw0
http_port=5555
enable_natpmp=no
enable_upnp=yes
force_igd_desc_v1=yes
secure_mode=no
system_uptime=yes
notify_interval=30
uuid=3d3cec3a-8cf0-11e0-98ee-001a6bd2d07b
allow 1-65535 0.0.0.0/0 1-65535
CONF
inrouter miniupnpd -d -f "$work/miniupnpd.conf" -P "$work/miniupnpd.pid" > "$work/miniupnpd.log" 2>&1 &
i=0
until [ -s "$work/miniupnpd.pid" ] && inrouter sh -c 'ss -ltn | grep -q ":5555 "'; do
  i=$((i + 1)); [ $i -lt 1000 ] || { echo "miniupnpd did not start"; cat "$work/miniupnpd.log"; exit 1; }
  sleep 0.01
done
daemon=$(cat "$work/miniupnpd.pid")
KIV_GW_MAC=$(inrouter ip -o link show kivgw0 | sed -n 's/.*link\/ether \([0-9a-f:]*\).*/\1/p' | tr ':' '-')
export KIV_GW_PID="$daemon" KIV_GW_MAC KIV_IN_NETNS=1
set +e
"$@"
rc=$?
[ $rc -eq 0 ] || tail -n 40 "$work/miniupnpd.log"
exit $rc
