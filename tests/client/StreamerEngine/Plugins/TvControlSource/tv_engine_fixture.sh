# The set-up that the engine's live TV scripts share, sourced by them: the
# tool and kivreg from the arguments, a private work folder (gone at exit,
# with the engine the script left in $pid), the environment that keeps the
# engine's state in it, a channel file of $2 seconds that the simulated
# tuner plays, and why() for a failed run.
#   . tv_engine_fixture.sh TOOL KIVREG SECONDS   (with the script's own arguments)
source "$(dirname "${BASH_SOURCE[0]}")/../../../../support/ci_skip.sh"
tool=$1 kivreg=$2 channel_seconds=$3
for t in ffmpeg ffprobe; do
  command -v $t >/dev/null || kiv_cannot_run "$t is needed"
done
work=$(mktemp -d /tmp/kiv-tvengine-XXXXXX)
chmod 700 "$work"
pid=
trap 'exec 3>&- 2>/dev/null; [[ -n $pid ]] && { kill $pid 2>/dev/null; wait $pid; }; rm -rf "$work"' EXIT
export KIV_ROOT=$work/root HOME=$work/home XDG_RUNTIME_DIR=$work TMPDIR=$work
mkdir -p "$KIV_ROOT" "$HOME"
ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=720x576:rate=25 -f lavfi -i sine=sample_rate=48000 \
  -t "$channel_seconds" -c:v mpeg2video -b:v 2M -g 12 -c:a mp2 -ar 48000 -ac 2 -f mpegts "$work/channel.ts" ||
  kiv_cannot_run "ffmpeg cannot make the channel"

# What the engine said, for a failed run.
why() { tail -n 5 "$work/err"; grep -s 'ERROR\|WARN' "$KIV_ROOT/ProgramData/Dorvane/Logs/TvEngineHttpSink.log" | tail -n 5; }
