#!/usr/bin/env bash
# The RTSP server module in the real host, with the bus directory beside it,
# inside a network namespace of its own: the listener is on 127.0.0.1 at the
# port the log names; 2000 clients that connect and leave at once leave no
# descriptor or thread behind; with 954 held by another program the server
# binds 955.
# Arguments: the host program, the module, the directory program, its module, libVek, kivreg.
set -euo pipefail
. "$(dirname "$0")/../../support/ci_skip.sh"
host="$1" module="$2" directory_program="$3" directory="$4" vek="$5" kivreg="$6"
[ "$(id -u)" -eq 0 ] || kiv_cannot_run "port 954 needs root"
for tool in ss nc socat; do
  command -v "$tool" >/dev/null 2>&1 || kiv_cannot_run "$tool is not installed"
done
root="$(mktemp -d /tmp/kiv-rtsp-XXXXXX)"
pid="" holder="" directory_pid=""
cleanup() {
  [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null || true
  [ -n "$directory_pid" ] && kill -KILL "$directory_pid" 2>/dev/null || true
  [ -n "$holder" ] && kill "$holder" 2>/dev/null || true
  rm -rf "$root"
}
trap cleanup EXIT
export KIV_ROOT="$root" HOME="$root" QT_QPA_PLATFORM=offscreen
# The directory runs in a host of its own, as on a real system, and is up
# before the server's satellite connects.
bin="$root/program" directory_bin="$root/directory"
mkdir -m 0755 "$bin" "$directory_bin"
# The host under a name of its own: suites that stop the system's running
# programs by name leave it alone.
cp "$host" "$bin/rtsp-test-host"
cp "$module" "$vek" "$bin/"
cp "$directory_program" "$directory" "$vek" "$directory_bin/"
"$kivreg" set 'Software\Dorvane\Kiv' LogLevel --dword 4
log="$root/ProgramData/Dorvane/Logs/KivRTSPServer.log"
# The programs run as this user, or through the command in run_as.
run_as=()
start_directory() {
  "${run_as[@]}" "$directory_bin/vekdirectory" &
  directory_pid=$!
  for _ in $(seq 200); do
    [ -n "$(ss -ltnH 'src 127.0.0.1')" ] && break
    sleep 0.05
  done
  [ -n "$(ss -ltnH 'src 127.0.0.1')" ] || { echo "the directory did not start"; exit 1; }
}
start_directory

count() { ls "/proc/$1/$2" | wc -l; }
# Bus connections of the host (each with its socket and thread), which the
# directory opens and closes on its own schedule: not the server's.
bus_connections() { ss -tanpH state established | grep "pid=$1," | grep -v -c "127.0.0.1:$port " || true; }
# Descriptors and threads without the bus connections.
own() { echo $(( $(count "$1" "$2") - $(bus_connections "$1") )); }

# Starts the host and waits for the module to bind; sets pid and port.
start_host() {
  rm -f "$log"
  "${run_as[@]}" "$bin/rtsp-test-host" &
  pid=$!
  port=""
  for _ in $(seq 200); do
    port="$(sed -n 's/.*CServer::Initialize() bound to port \([0-9]*\).*/\1/p' "$log" 2>/dev/null | tail -n1 || true)"
    [ -n "$port" ] && break
    sleep 0.05
  done
  [ -n "$port" ] || { echo "the server did not bind"; cat "$log" 2>/dev/null || true; exit 1; }
  # The listener is up once the satellite has connected.
  for _ in $(seq 200); do
    ss -ltnH "sport = :$port" | grep -q "127.0.0.1:$port" && break
    sleep 0.05
  done
}

stop_host() {
  kill -TERM "$pid"
  for _ in $(seq 200); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$pid" 2>/dev/null; then
    echo "the host did not end within 20 s of SIGTERM"; cat "$log"; exit 1
  fi
  wait "$pid" || { echo "the host exited with $?"; exit 1; }
  pid=""
}

start_host
grep -q -F 'Starting rtspServer: rtsp_port: 954, enc_port: 30001, num_of_encoders: 15' "$log" \
  || { echo "no start line"; cat "$log"; exit 1; }
[ "$port" -eq 954 ] || { echo "bound $port, expected 954"; cat "$log"; exit 1; }
listeners="$(ss -ltnH "sport = :$port")"
echo "$listeners" | grep -q "127.0.0.1:$port" || { echo "no listener on 127.0.0.1:$port: $listeners"; cat "$log"; exit 1; }
if echo "$listeners" | grep -q -v "127.0.0.1:$port"; then
  echo "listening beyond loopback: $listeners"; exit 1
fi
if grep -q 'Vek Registration returned' "$log"; then echo "the satellite did not connect"; cat "$log"; exit 1; fi

# The baseline once the satellite's bus connection has settled: the counts
# stay the same for half a second (at most 10 s).
last="" same=0
for _ in $(seq 100); do
  now="$(own "$pid" fd)/$(own "$pid" task)"
  if [ "$now" = "$last" ]; then same=$((same + 1)); else same=0; last="$now"; fi
  [ "$same" -ge 5 ] && break
  sleep 0.1
done
fds="$(own "$pid" fd)" tasks="$(own "$pid" task)"
fd_list="$(ls -l "/proc/$pid/fd" | awk '{print $NF}' | sort)"
for _ in $(seq 2000); do
  nc -z 127.0.0.1 "$port" || { echo "a connect failed"; grep -v "accepted from\|C->" "$log" | tail -n 20; tail -n 15 "$root/ProgramData/Dorvane/Logs/Kiv.log"; exit 1; }
done
settled=""
for _ in $(seq 100); do
  if [ "$(own "$pid" fd)" -eq "$fds" ] && [ "$(own "$pid" task)" -eq "$tasks" ]; then settled=1; break; fi
  sleep 0.05
done
[ -n "$settled" ] || {
  echo "fds $(own "$pid" fd) (was $fds), tasks $(own "$pid" task) (was $tasks), without bus connections"
  diff <(echo "$fd_list") <(ls -l "/proc/$pid/fd" | awk '{print $NF}' | sort) || true
  ss -tanp | grep "pid=$pid," || true
  exit 1
}
stop_host
grep -q -F 'Shutdown complete' "$log" || { echo "no clean shutdown"; cat "$log"; exit 1; }

socat TCP-LISTEN:954,bind=127.0.0.1,reuseaddr,fork - </dev/null >/dev/null 2>"$root/socat.err" &
holder=$!
for _ in $(seq 100); do
  ss -ltnH "sport = :954" | grep -q . && break
  sleep 0.05
done
ss -ltnH "sport = :954" | grep -q . || { echo "socat does not hold 954"; cat "$root/socat.err"; exit 1; }
start_host
[ "$port" -eq 955 ] || { echo "bound $port with 954 held, expected 955"; cat "$log"; exit 1; }
grep -q -F 'failed to bind to port 954, error 98, trying 955' "$log" || { echo "no bind failure line"; cat "$log"; exit 1; }
ss -ltnH "sport = :955" | grep -q "127.0.0.1:955" || { echo "no listener on 955"; exit 1; }
stop_host

# A user without the right to bind privileged ports: the server skips to the
# first port it may bind, with one warning and no error. The directory and
# the host run as that user (the bus serves only its own user's processes).
kill -KILL "$directory_pid"; wait "$directory_pid" 2>/dev/null || true; directory_pid=""
kill "$holder"; holder=""
command -v setpriv >/dev/null 2>&1 || kiv_cannot_run "setpriv is not installed"
chown -R 65534:65534 "$root"
run_as=(setpriv --reuid=65534 --regid=65534 --clear-groups)
start_directory
start_host
first="$(cat /proc/sys/net/ipv4/ip_unprivileged_port_start)"
[ -n "$port" ] && [ "$port" -ge "$first" ] || { echo "as uid 65534 bound '$port', expected $first or above"; cat "$log"; exit 1; }
[ "$(grep -c 'needs the right to bind privileged ports' "$log")" -eq 1 ] || { echo "not one warning"; cat "$log"; exit 1; }
if grep -q '\[ERROR\]' "$log"; then echo "errors logged"; grep '\[ERROR\]' "$log" | head; exit 1; fi
stop_host
echo "rtsp server in the host ok"
