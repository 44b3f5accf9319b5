#!/usr/bin/env bash
# A 60 s 1080p30 H.264/AAC file (made here with ffmpeg) transcoded to
# 640x360 H.264/AAC in MPEG-TS at 1200 kbit/s on the real road: Kiv started
# the README's way (scripts/launch.sh) on a fresh home, the file indexed,
# the stream registered with RegisterStream for a player on the local
# network and fetched whole by curl from that player's own network
# namespace; against the ffmpeg program doing the same conversion with the
# encoder settings that the engine logs for the stream. Interleaved, a few
# rounds; each round runs
#   - Kiv as the player gets it (the engine paces its input to the clock)
#     and the ffmpeg program with -re: wall / media, which must stay at 1.0
#     or below for a player not to stall;
#   - both unpaced (the same profile with a long ahead-buffer time, ffmpeg
#     without -re): wall / media, the spare (goal: at most 0.67, real time
#     with 50 % to spare), and the CPU of the whole conversion (the engine
#     process against the ffmpeg process; goal: at most 1.1 times).
# Prints the medians and the ratios, and the CPU ratio of each round with
# their median. Arguments: the source tree and the
# build folder (default: this tree and its build/); KIV_BENCH_ROUNDS (3).
set -u
src="$(cd "${1:-$(dirname "$0")/../../..}" && pwd)"
build="$(cd "${2:-$src/build}" && pwd)"
rounds="${KIV_BENCH_ROUNDS:-3}"
if [ "${KIV_BENCH_INSIDE:-}" != 1 ]; then
  # Its own network and PID namespaces: the system's ports, discovery and
  # every process stay inside and end with it.
  exec unshare -n -p -f --mount-proc env KIV_BENCH_INSIDE=1 bash "$0" "$src" "$build"
fi
for tool in ip ffmpeg ffprobe curl python3 nsenter; do
  command -v "$tool" >/dev/null 2>&1 || { echo "$tool is missing"; exit 77; }
done

home="$(mktemp -d /tmp/kiv-transcode-bench.XXXXXX)"
# KIV_BENCH_KEEP=1 keeps the home with its logs for a look.
trap '"$build/bin/KivLauncher" --stop >/dev/null 2>&1; kill $player 2>/dev/null; wait 2>/dev/null
  [ "${KIV_BENCH_KEEP:-}" = 1 ] && echo "kept $home" || rm -rf "$home"' EXIT
unset KIV_ROOT XDG_DATA_HOME XDG_CONFIG_HOME DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS QT_QPA_PLATFORM TMPDIR
export HOME="$home" KIV_BUILD_DIR="$build" XDG_RUNTIME_DIR="$home/run"
mkdir -m 700 "$XDG_RUNTIME_DIR"
mkdir -p "$HOME/Videos" "$home/out"
out="$home/out"
logs="$HOME/.local/share/kiv/ProgramData/Dorvane/Logs"

# This PC on kivt0 (10.78.0.1), the player on playt0 (10.78.0.2) in its own namespace.
ip link set lo up
. "$(dirname "$0")/../../support/veth_pair.sh"
bench_player_netns kivt0 playt0 || { echo "no veth pair here"; exit 77; }

media=60
fixture="$HOME/Videos/Fixture.mp4"
ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=1920x1080:rate=30" -f lavfi -i "sine=frequency=440:sample_rate=48000" \
  -t "$media" -c:v libx264 -preset veryfast -b:v 6M -pix_fmt yuv420p -c:a aac -b:a 128k -ac 2 "$fixture" ||
  { echo "cannot make the fixture"; exit 1; }

vekcall() { timeout 60 "$build/bin/vekcall" "$@"; }
answer() { python3 -c "import json, sys; a = json.load(sys.stdin)['answer']; print($1)"; }
bash "$src/scripts/launch.sh" >"$out/launch.log" 2>&1 &
for _ in $(seq 120); do vekcall KivMediaV2 IsReady 2>/dev/null | grep -q '"code":0,' && break; sleep 1; done
vekcall KivMediaV2 AddUserAccount '["anna", "bench pass"]' >/dev/null
vekcall KivMediaV2 AddRootFolder "[\"anna\", \"$HOME/Videos\", \"video\"]" >/dev/null
vekcall KivMediaV2 StartIndexing >/dev/null
for _ in $(seq 120); do vekcall KivMediaV2 GetIndexingState | grep -q '"DONE"' && break; sleep 1; done
medium="$(vekcall KivMediaV2 SearchMedia '["anna", "mediaType=video", "title", "", "title", 0, 1]' | answer 'a[4][0][0]')"
[ -n "$medium" ] || { echo "the fixture was not indexed"; tail -n 20 "$out/launch.log"; exit 1; }

# CPU seconds (user + system) of a process and its reaped children, from /proc.
cpu_of() { awk -v hz="$(getconf CLK_TCK)" '{ sub(/^.*\) /, ""); print ($12 + $13 + $14 + $15) / hz }' "/proc/$1/stat" 2>/dev/null; }
engines() { pgrep -x KivStreamerClie | sort; }

# One stream of the profile for the player: wall seconds to its last byte,
# the engine's CPU seconds, the bytes. $1 names the player, $2 holds extra
# profile keys.
n=0
kiv_stream() {
  local before url pid cpu="" start took bytes
  n=$((n + 1))
  before="$(engines)"
  url="$(vekcall KivStreamProxy RegisterStream "[\"anna\", \"bench-$1-$n\", \"\", \"10.78.0.2\", {\"videoTransport\": \"http\", \"videoContainer\": \"mpegts\", \"videoExtension\": \"ts\", \"videoCodec\": \"h264\", \"audioCodec\": \"aac\", \"x\": \"640\", \"y\": \"360\", \"bitrate\": \"1200\"$2}, \"\", 1800, 0, 0, 0, null, null, [\"$medium\"]]" | answer 'a[0][0]')"
  start=$(date +%s.%N)
  on_player curl -s -o "$out/kiv.ts" -w '%{size_download}\n' --max-time 300 "$url" >"$out/curl.out" &
  local fetch=$!
  pid=""
  while kill -0 "$fetch" 2>/dev/null; do
    [ -z "$pid" ] && pid="$(comm -13 <(printf '%s\n' "$before") <(engines) | head -n 1)"
    [ -n "$pid" ] && cpu="$(cpu_of "$pid" || echo "$cpu")"
    sleep 0.2
  done
  wait "$fetch"
  took="$(echo "$(date +%s.%N) - $start" | bc -l)"
  [ -n "$pid" ] && cpu="$(cpu_of "$pid" || echo "$cpu")"
  bytes="$(cat "$out/curl.out")"
  echo "$took ${cpu:-0} $bytes"
}

# A first short stream with the engine's log at DEBUG names its chain and
# the settings of its encoders: the ffmpeg program gets the same picture
# size, rates and x264 settings, so that both make the same conversion.
"$build/bin/kivreg" set 'Software\Dorvane\Kiv' LogLevel --dword 4
url="$(vekcall KivStreamProxy RegisterStream "[\"anna\", \"bench-probe\", \"\", \"10.78.0.2\", {\"videoTransport\": \"http\", \"videoContainer\": \"mpegts\", \"videoExtension\": \"ts\", \"videoCodec\": \"h264\", \"audioCodec\": \"aac\", \"x\": \"640\", \"y\": \"360\", \"bitrate\": \"1200\"}, \"\", 1800, 0, 0, 0, null, null, [\"$medium\"]]" | answer 'a[0][0]')"
on_player curl -s --max-time 30 "$url" 2>/dev/null | head -c 1000000 >"$out/probe.ts"
"$build/bin/kivreg" delete 'Software\Dorvane\Kiv' LogLevel
sleep 5 # the probe's engine ends with its player
cat "$logs"/*.log 2>/dev/null | grep -aE 'Stream plugin chain' -A1 | tail -n 2 | sed 's/^/engine: /'
settings="$(cat "$logs"/*.log 2>/dev/null | grep -aE 'FFENC (V|A):' | sed 's/^.*FFENC/FFENC/')"
setting() { printf '%s\n' "$settings" | sed -n "s/^FFENC $1:.* $2 = \([0-9.]*\).*/\1/p" | head -n 1; }
size="$(ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0:s=x "$out/probe.ts" | head -n 1)"
video_rate="$(setting V bps)" audio_rate="$(setting A bps)"
[ -n "$size" ] && [ -n "$video_rate" ] && [ -n "$audio_rate" ] ||
  { echo "the engine's settings are not known (size '$size', rates '$video_rate' '$audio_rate')"; exit 1; }
ffx264="-b:v $video_rate -g $(setting V gop) -keyint_min $(setting V keyintmin) -refs $(setting V refs)"
ffx264="$ffx264 -me_range $(setting V me_range) -subq $(setting V me_quality) -me_method dia"
ffx264="$ffx264 -partitions i4x4,p8x8,b8x8 -b-pyramid normal -qmin $(setting V Qmin) -qmax 31 -qdiff 3"
ffx264="$ffx264 -qcomp $(setting V Qcomp) -qblur $(setting V Qblur) -trellis 0"
scale="scale=${size%x*}:${size#*x}:flags=bicubic"
echo "engine: ${size} pictures, video $video_rate bit/s, audio $audio_rate bit/s"
echo "ffmpeg program: -vf $scale -c:v libx264 $ffx264 -c:a aac -b:a $audio_rate -ar 48000 -ac 2 -f mpegts"

ff_stream() { # $1: -re or nothing; prints wall seconds and CPU seconds
  /usr/bin/time -f '%e %U %S' -o "$out/ff.time" ffmpeg -nostdin -v error -y $1 -i "$fixture" \
    -vf "$scale" -c:v libx264 $ffx264 -c:a aac -b:a "$audio_rate" -ar 48000 -ac 2 \
    -f mpegts "$out/ff.ts"
  awk '{ print $1, $2 + $3 }' "$out/ff.time"
}

# The video payload's rate of a stream file in kbit/s: what the encoder made
# of the asked rate, without the container (nor the padding of an announced
# length).
video_rate_of() {
  ffprobe -v error -select_streams v:0 -show_entries packet=size -of csv=p=0 "$1" |
    awk -v s="$media" '{ n += $1 } END { printf "%.0f\n", n * 8 / s / 1000 }'
}

kiv_paced=() kiv_fast=() kiv_cpu=() ff_paced=() ff_fast=() ff_cpu=() kiv_rate=() ff_rate=() cpu_ratio=()
ratio() { echo "$1 / $2" | bc -l; }
for round in $(seq "$rounds"); do
  read -r wall cpu bytes < <(kiv_stream paced "")
  kiv_paced+=("$(ratio "$wall" "$media")")
  kiv_rate+=("$(video_rate_of "$out/kiv.ts")")
  read -r wall cpu < <(ff_stream -re)
  ff_paced+=("$(ratio "$wall" "$media")")
  read -r wall cpu bytes < <(kiv_stream fast ', "aheadBufferTime": "1000000"')
  kiv_fast+=("$(ratio "$wall" "$media")") kiv_cpu+=("$cpu")
  read -r wall fcpu < <(ff_stream "")
  ff_fast+=("$(ratio "$wall" "$media")") ff_cpu+=("$fcpu") cpu_ratio+=("$(ratio "$cpu" "$fcpu")")
  ff_rate+=("$(video_rate_of "$out/ff.ts")")
  printf 'round %d: Kiv paced %.2f, unpaced %.2f wall/media, %.1f s CPU, video %.0f kbit/s; ffmpeg -re %.2f, unpaced %.2f, %.1f s CPU, video %.0f kbit/s\n' \
    "$round" "${kiv_paced[-1]}" "${kiv_fast[-1]}" "$cpu" "${kiv_rate[-1]}" "${ff_paced[-1]}" "${ff_fast[-1]}" "$fcpu" "${ff_rate[-1]}"
done

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
kp=$(median "${kiv_paced[@]}") kf=$(median "${kiv_fast[@]}") kc=$(median "${kiv_cpu[@]}")
fp=$(median "${ff_paced[@]}") ff=$(median "${ff_fast[@]}") fc=$(median "${ff_cpu[@]}")
printf 'median wall/media as the player gets it: Kiv %.2f, ffmpeg -re %.2f (goal: Kiv at most 1.0)\n' "$kp" "$fp"
printf 'median wall/media unpaced: Kiv %.2f, ffmpeg %.2f (goal: Kiv at most 0.67, real time with 50 %% to spare)\n' "$kf" "$ff"
printf 'median video rate: Kiv %.0f kbit/s, ffmpeg %.0f kbit/s (asked: %.0f)\n' "$(median "${kiv_rate[@]}")" "$(median "${ff_rate[@]}")" "$(echo "$video_rate / 1000" | bc -l)"
printf 'median CPU: Kiv %.1f s, ffmpeg %.1f s; Kiv / ffmpeg CPU ratio: %.2f (goal: at most 1.1)\n' "$kc" "$fc" "$(ratio "$kc" "$fc")"
# The machine's load moves between rounds more than between the two runs of
# one round: each round's own ratio, side by side, and their median.
printf 'CPU ratio of each round: %s; median %.2f\n' "$(printf '%.2f ' "${cpu_ratio[@]}")" "$(median "${cpu_ratio[@]}")"
