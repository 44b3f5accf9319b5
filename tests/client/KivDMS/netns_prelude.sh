# Sourced by the media server's test scripts that run in a private network
# namespace: the UPnP stack needs an address that is not loopback, and SSDP
# must stay inside. Sources tests/support/ci_skip.sh; defines check (with its
# $fail) and argument for the scripts. Needs bash.
. "$(dirname "${BASH_SOURCE[0]}")/../../support/ci_skip.sh"

# kiv_netns_enter FLAG ARGS...: runs the calling script again, with ARGS, in
# a new network namespace; there FLAG=1 tells it it is inside, and this
# returns at once.
kiv_netns_enter() {
  local flag="$1"; shift
  if [ "${!flag:-}" != 1 ]; then
    if ! command -v unshare >/dev/null 2>&1 || ! unshare -n true 2>/dev/null; then
      kiv_cannot_run "unshare -n is not permitted here"
    fi
    exec unshare -n env "$flag=1" bash "$0" "$@"
  fi
}

# kiv_netns_need TOOL...: cannot run without each of them.
kiv_netns_need() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null 2>&1 || kiv_cannot_run "$tool is missing"
  done
}

# kiv_netns_veth END0 END1 PREFIX: lo up and a veth pair, PREFIX.1 on END0
# and its peer PREFIX.2 on END1 (both /24), both ends up.
kiv_netns_veth() {
  ip link set lo up
  ip link add "$1" type veth peer name "$2" || kiv_cannot_run "no veth pair in this namespace"
  ip addr add "$3.1/24" dev "$1"
  ip addr add "$3.2/24" dev "$2"
  ip link set "$1" up
  ip link set "$2" up
}

# kiv_netns_multicast END...: multicast on, for SSDP between the ends.
kiv_netns_multicast() {
  local dev
  for dev in "$@"; do
    ip link set "$dev" multicast on
  done
}

# kiv_netns_accept_own END0 END1: both ends are this namespace's own
# addresses: a packet from one arriving on the other must not be dropped as
# a martian, and answers come back over lo.
kiv_netns_accept_own() {
  local conf
  for conf in all "$1" "$2"; do
    echo 1 >/proc/sys/net/ipv4/conf/$conf/accept_local 2>/dev/null || true
    echo 0 >/proc/sys/net/ipv4/conf/$conf/rp_filter 2>/dev/null || true
  done
}

# kiv_netns_root: a fresh temporary KIV_ROOT, also HOME and $work, removed
# on exit once the host on descriptor 3 is closed and has ended.
kiv_netns_root() {
  export KIV_ROOT HOME
  KIV_ROOT="$(mktemp -d)"
  HOME="$KIV_ROOT"
  work="$KIV_ROOT"
  trap 'exec 3>&- 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
}

# kiv_netns_settings KIVREG INSTALL_DIR LISTEN_ADDRESS [VERSION]: the
# settings the server reads at start.
kiv_netns_settings() {
  "$1" set 'Software\Dorvane\Kiv' InstallDir --string "$2" >/dev/null
  if [ -n "${4:-}" ]; then
    "$1" set 'Software\Dorvane\Kiv' Version --string "$4" >/dev/null
  fi
  "$1" set 'Software\Dorvane\Kiv\Config' upnp.listenAddress --string "$3" >/dev/null
}

# kiv_netns_start HOST [ARGUMENT...]: starts the host program in the
# background, its commands read from descriptor 3, its answers in $work/out
# and $work/err.
kiv_netns_start() {
  mkfifo "$work/in"
  "$@" <"$work/in" >"$work/out" 2>"$work/err" &
  exec 3>"$work/in"
}

# kiv_netns_await_line WORD: prints the rest of the host's first "WORD ..."
# answer line, or nothing when none comes within ten seconds.
kiv_netns_await_line() {
  local value="" _
  for _ in $(seq 1 100); do
    value="$(sed -n "s/^$1 //p" "$work/out")"
    [ -n "$value" ] && break
    sleep 0.1
  done
  printf '%s' "$value"
}

# kiv_netns_finish: closes the host's commands, waits for it, and exits with
# the checks' result.
kiv_netns_finish() {
  exec 3>&-
  wait
  exit $fail
}

fail=0
check() { # description, then the command
  local what="$1"; shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; fail=1; fi
}

# The unescaped text of one out-argument of a SOAP answer.
argument() { # answer file, argument name
  python3 - "$1" "$2" <<'PY'
import sys, xml.etree.ElementTree as ET
for element in ET.parse(sys.argv[1]).iter():
    if element.tag.split('}')[-1] == sys.argv[2]:
        sys.stdout.write(element.text or "")
        break
else:
    sys.exit(1)
PY
}
