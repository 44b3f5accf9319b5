#!/usr/bin/env bash
# A 1 GiB file sent from disk on the system's real road, against lighttpd on
# the same file, in interleaved rounds. Kiv is started the README's way on a
# fresh home; the file lies in a root folder of the library, is indexed, and
# a stream profile that sends it from disk gives its stream URL: the stream
# proxy relays the RTSP server's download of it. Both servers are bound to
# 10.78.0.1 on a veth pair; curl fetches from a player's network namespace at
# its other end (10.78.0.2). Each round: the whole file from each (throughput,
# and CPU per GiB of the serving processes' /proc/PID/stat), then RANGES
# ranges of 1 MiB at the same offsets from each (the median latency, and the
# median time to the answer's first byte, which holds a server's own work on
# a request; the rest is the transfer).
# Prints each round and, per figure, the median of the per-round ratios
# Kiv/lighttpd with its range (goals: throughput >= 0.8, 1 MiB range <= 1.2).
# Runs in its own network and PID namespaces: every process ends with it.
#
# One command, from the source tree:
#   bash bench/client/KivStreamerProxy/file_download_bench.sh [BUILD_DIR] [ROUNDS] [RANGES]
# ROUNDS 5 and RANGES 200 by default. KIV_BENCH_KEEP=1 keeps the home and logs.
set -u
src="$(cd "$(dirname "$0")/../../.." && pwd)"
build="$(cd "${1:-$src/build}" && pwd)"
rounds="${2:-5}"
ranges="${3:-200}"
. "$src/tests/support/ci_skip.sh"

if [ "${KIV_BENCH_INSIDE:-}" != 1 ]; then
  unshare -n -p -f --mount-proc true 2>/dev/null || kiv_cannot_run "network and PID namespaces are not permitted here"
  exec unshare -n -p -f --mount-proc env KIV_BENCH_INSIDE=1 bash "$0" "$build" "$rounds" "$ranges"
fi
for tool in lighttpd curl ffmpeg ss python3; do
  command -v "$tool" >/dev/null 2>&1 || kiv_cannot_run "$tool is missing"
done
. "$src/bench/support/veth_pair.sh"
bench_player_netns kiv0 play0 || kiv_cannot_run "no veth pair in this namespace"

. "$src/bench/support/kiv_system.sh"
home="$(mktemp -d /tmp/kiv-file-bench.XXXXXX)"
lighttpd=
trap 'kiv_stop; kill $lighttpd $player 2>/dev/null; wait 2>/dev/null; [ "${KIV_BENCH_KEEP:-}" = 1 ] && echo "kept $home" || rm -rf "$home"' EXIT
kiv_fresh_home "$home"
answer() { python3 -c "import json, sys; a = json.load(sys.stdin)['answer']; print($1)"; }
until_ok() { # tenths of a second, command
  local limit=$1 i=0
  shift
  until "$@"; do
    i=$((i + 1))
    [ "$i" -lt "$limit" ] || return 1
    sleep 0.1
  done
}

# The file: a real MPEG-TS head (so that the library indexes it as a video),
# the rest of the 1 GiB a hole.
mkdir -p "$HOME/Videos" "$home/www"
file="$HOME/Videos/big.ts"
ffmpeg -loglevel error -f lavfi -i testsrc=size=320x240:rate=25 -t 4 -c:v mpeg2video -f mpegts "$file" || exit 1
truncate -s 1G "$file"
ln "$file" "$home/www/big.ts" 2>/dev/null || cp --sparse=always "$file" "$home/www/big.ts"
size=$(stat -c %s "$file")

# --- Kiv, the README's way ---
kiv_start || exit 1
kiv_first_steps "$HOME/Videos:video" || exit 1
kiv_index || exit 1
medium="$(vekcall KivMediaV2 SearchMedia '["anna", "mediaType=video", "title", "", "title", 0, 1]' | answer 'a[4][0][0]')"
[ -n "$medium" ] || { echo "the file was not indexed"; exit 1; }
until_ok 600 sh -c "'$build/bin/vekcall' KivStreamProxy RegisterProfile '[\"anna\", \"bench\", \"\", \"10.78.0.2\", {\"videoTransport\": \"http\", \"videoExtension\": \"ts\", \"videoForceDirectFromDisk\": \"1\"}, \"\", 1800, 0, null, false]' >'$home/profile' 2>&1 && grep -q '\"code\":0,' '$home/profile'" ||
  { echo "RegisterProfile failed: $(cat "$home/profile")"; exit 1; }
key=$(printf %s bench | md5sum | cut -c1-16 | tr a-f A-F)
until_ok 300 sh -c "'$build/bin/vekcall' KivStreamProxy GetStreamURL '[\"$key\", \"MediumIdList\", [\"$medium\"]]' >'$home/url' 2>&1 && grep -q '\"code\":0,' '$home/url'" ||
  { echo "GetStreamURL failed: $(cat "$home/url")"; exit 1; }
kiv_url="$(answer 'a[0][0] if isinstance(a[0], list) else a[0]' <"$home/url")"
case "$kiv_url" in */N*) ;; *) echo "not a stream from disk: $kiv_url"; exit 1 ;; esac
kiv_port="$(printf '%s' "$kiv_url" | sed -n 's|^http://[^:/]*:\([0-9]*\)/.*|\1|p')"
kiv_url="http://10.78.0.1:$kiv_port/${kiv_url#http://*/}"

# --- lighttpd on the same file ---
cat >"$home/lighttpd.conf" <<EOF
server.document-root = "$home/www"
server.bind = "10.78.0.1"
server.port = 8089
server.errorlog = "$home/lighttpd.err"
mimetype.assign = (".ts" => "video/mp2t")
EOF
lighttpd -D -f "$home/lighttpd.conf" &
lighttpd=$!
light_url="http://10.78.0.1:8089/big.ts"
until_ok 50 on_player curl -s -o /dev/null -r 0-0 "$light_url" || { echo "lighttpd did not come up"; exit 1; }
until_ok 100 on_player curl -s -o /dev/null -r 0-0 "$kiv_url" || { echo "the stream URL does not answer: $kiv_url"; exit 1; }

# The processes that serve: those listening on the ports the request meets.
listeners() { # port...
  local port
  for port in "$@"; do ss -Hltnp "sport = :$port" | grep -o 'pid=[0-9]*' | cut -d= -f2; done | sort -u
}
kiv_pids="$(listeners "$kiv_port" 954)"
light_pids="$lighttpd"
cpu_ticks() { # pid...: user + system ticks of the processes and their threads
  local pid total=0
  for pid in "$@"; do
    total=$((total + $(awk '{ sub(/.*\) /, ""); print $12 + $13 }' "/proc/$pid/stat")))
  done
  echo "$total"
}
hz=$(getconf CLK_TCK)

# One whole fetch: "MB/s cpu-seconds-per-GiB".
whole() { # url pids...
  local url=$1 before after out
  shift
  before=$(cpu_ticks "$@")
  out="$(on_player curl -s -o /dev/null -w '%{size_download} %{time_total}' "$url")"
  after=$(cpu_ticks "$@")
  set -- $out
  [ "$1" = "$size" ] || { echo "short download: $1 of $size bytes" >&2; exit 1; }
  awk -v b="$1" -v t="$2" -v c=$((after - before)) -v hz="$hz" \
    'BEGIN { printf "%.1f %.4f\n", b / t / 1e6, c / hz / (b / 1073741824) }'
}
# The median times in ms of ranged fetches of 1 MiB at offsets of the seed:
# "whole first-byte".
ranged() { # url seed
  local url=$1 i start
  RANDOM=$2
  for ((i = 0; i < ranges; i++)); do
    start=$(( (RANDOM * 32768 + RANDOM) % (size - 1048576) ))
    on_player curl -s -o /dev/null -w '%{time_total} %{time_starttransfer}\n' -r "$start-$((start + 1048575))" "$url"
  done | python3 -c "
import statistics, sys
rows = [line.split() for line in sys.stdin if line.strip()]
print(' '.join('%.3f' % (statistics.median(float(r[c]) for r in rows) * 1000) for c in (0, 1)))"
}

# Byte-exact once, whole and a range, before timing.
on_player curl -s "$kiv_url" | cmp -s - "$file" || { echo "the stream differs from the file"; exit 1; }
on_player curl -s -r 123456789-124505364 "$kiv_url" | cmp -s - <(tail -c +123456790 "$file" | head -c 1048576) ||
  { echo "the range differs from the file"; exit 1; }

: >"$home/rates"
echo "load: $(uptime)"
for ((round = 1; round <= rounds; round++)); do
  if [ $((round % 2)) = 1 ]; then
    read -r kiv_rate kiv_cpu <<<"$(whole "$kiv_url" $kiv_pids)" || exit 1
    read -r light_rate light_cpu <<<"$(whole "$light_url" $light_pids)" || exit 1
    read -r kiv_range kiv_first <<<"$(ranged "$kiv_url" "$round")"
    read -r light_range light_first <<<"$(ranged "$light_url" "$round")"
  else
    read -r light_rate light_cpu <<<"$(whole "$light_url" $light_pids)" || exit 1
    read -r kiv_rate kiv_cpu <<<"$(whole "$kiv_url" $kiv_pids)" || exit 1
    read -r light_range light_first <<<"$(ranged "$light_url" "$round")"
    read -r kiv_range kiv_first <<<"$(ranged "$kiv_url" "$round")"
  fi
  printf 'round %d: Kiv %s MB/s %s s/GiB, 1 MiB range %s ms (first byte %s); lighttpd %s MB/s %s s/GiB, 1 MiB range %s ms (first byte %s)\n' \
    "$round" "$kiv_rate" "$kiv_cpu" "$kiv_range" "$kiv_first" "$light_rate" "$light_cpu" "$light_range" "$light_first"
  echo "$kiv_rate $kiv_cpu $kiv_range $light_rate $light_cpu $light_range $kiv_first $light_first" >>"$home/rates"
done
figure() { # kiv-column lighttpd-column label unit goal
  awk -v k="$1" -v l="$2" '{ print $k, $l }' "$home/rates" | python3 "$src/bench/support/rounds.py" "$3" "$4" lighttpd "${5:-}"
}
figure 1 4 "1 GiB from disk, throughput" MB/s ">= 0.8"
figure 2 5 "1 GiB from disk, CPU per GiB" s "<= 2"
figure 3 6 "one 1 MiB range, median latency of $ranges" ms "<= 1.2"
figure 7 8 "one 1 MiB range, median time to the first byte" ms "<= 1.5"
echo "load: $(uptime)"
