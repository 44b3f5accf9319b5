#!/usr/bin/env bash
# The first indexing of one generated tree by Kiv and by minidlna, in turns
# (Kiv, minidlna, Kiv, minidlna, ...), in one private network namespace (a
# veth pair, 10.93.0.1). The tree: tagged MP3 (one second of audio copied with
# its own ID3 tags), JPEG with EXIF (one picture copied) and eight videos in
# four containers, whose facts and thumbnails Kiv makes while it indexes.
#
# Kiv is started the README's way (scripts/launch.sh on a fresh home), gets an
# account and its three root folders by vekcall, and is timed from
# StartIndexing until GetIndexingState says DONE; minidlna is timed from its
# start on a fresh database until it logs that its scan (playlists last) is
# finished. CPU is
# user + system time of the process tree (the module host Kiv and its
# children; minidlna and its scanner); peak memory is the largest sum of the
# tree's RSS, sampled every 50 ms, for Kiv the whole system (launcher, bus
# directory, module host and children). For Kiv it also prints the module
# host's RSS before StartIndexing and 5 s after DONE (goal: at most 40 MB
# more).
#
# Usage: index_compare.sh BUILD_DIR [big]
#   default: 2,000 MP3 and 1,200 JPEG, three turns each (KIV_BENCH_ROUNDS);
#   big:     20,000 MP3 and 3,000 JPEG, two turns each.
# Prints each turn, the medians and the ratios Kiv/minidlna of time
# (goal <= 0.8), CPU and peak memory.
set -u
here="$(cd "$(dirname "$0")/../../../.." && pwd)"
build="$(cd "${1:?usage: index_compare.sh BUILD_DIR [big]}" && pwd)"
size="${2:-small}"
if [ "${KIV_BENCH_NETNS:-}" != 1 ]; then
  exec unshare -n env KIV_BENCH_NETNS=1 bash "$0" "$@"
fi
for tool in ip ffmpeg exiftool minidlnad python3; do
  command -v "$tool" >/dev/null 2>&1 || { echo "$tool is missing"; exit 77; }
done
for program in KivLauncher vekcall kivreg; do
  [ -x "$build/bin/$program" ] || { echo "$build/bin/$program is not built"; exit 77; }
done
. "$(dirname "$0")/../../../support/veth_pair.sh"
bench_veth_pair

work="$(mktemp -d /tmp/kiv-index-bench.XXXXXX)"
trap 'rm -rf "$work"' EXIT
case "$size" in
  big) songs=20000 photos=3000 rounds="${KIV_BENCH_ROUNDS:-2}" ;;
  *) songs=2000 photos=1200 rounds="${KIV_BENCH_ROUNDS:-3}" ;;
esac

# --- the tree ---
ff="ffmpeg -nostdin -v error -y"
$ff -f lavfi -i "sine=frequency=440:duration=1" -c:a libmp3lame -b:a 64k "$work/base.mp3" || exit 1
$ff -f lavfi -i "testsrc=size=640x480" -frames:v 1 "$work/base.jpg" || exit 1
exiftool -q -overwrite_original -EXIF:Make=Kivbench -EXIF:Model=One -EXIF:DateTimeOriginal="2024:06:01 10:00:00" \
  "$work/base.jpg" || exit 1
mkdir -p "$work/media/videos"
video="-f lavfi -i testsrc=size=640x360:rate=25:duration=5 -f lavfi -i sine=frequency=330:duration=5"
for n in 1 2; do
  $ff $video -c:v libx264 -pix_fmt yuv420p -c:a aac -shortest -metadata title="Boats $n" "$work/media/videos/boats$n.mp4" &&
    $ff $video -c:v libx264 -pix_fmt yuv420p -c:a aac -shortest "$work/media/videos/bridge$n.mkv" &&
    $ff $video -c:v libx264 -pix_fmt yuv420p -c:a aac -shortest -f mpegts "$work/media/videos/canal$n.ts" &&
    $ff $video -c:v mpeg4 -c:a libmp3lame -shortest "$work/media/videos/dunes$n.avi" || exit 1
done
python3 - "$work" "$songs" "$photos" <<'PY' || exit 1
import os, shutil, struct, sys
work, songs, photos = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
audio = open(os.path.join(work, "base.mp3"), "rb").read()
def frame(name, text):
    data = b"\x03" + text.encode("utf-8")
    return name.encode() + struct.pack(">I", len(data)) + b"\x00\x00" + data
def syncsafe(n):
    return bytes([(n >> 21) & 0x7f, (n >> 14) & 0x7f, (n >> 7) & 0x7f, n & 0x7f])
genres = ["Jazz", "Rock", "Blues", "Folk", "Pop", "Soul", "Funk", "Ambient"]
for i in range(songs):
    artist, album = i % 200, i % 1000
    folder = os.path.join(work, "media", "music", "artist%03d" % artist, "album%04d" % album)
    os.makedirs(folder, exist_ok=True)
    frames = frame("TIT2", "Song %d" % i) + frame("TPE1", "Artist %d" % artist) + \
             frame("TALB", "Album %d" % album) + frame("TRCK", str(i % 12 + 1)) + \
             frame("TCON", genres[i % len(genres)]) + frame("TYER", str(1960 + i % 60))
    with open(os.path.join(folder, "song%05d.mp3" % i), "wb") as out:
        out.write(b"ID3\x03\x00\x00" + syncsafe(len(frames)) + frames + audio)
for i in range(photos):
    folder = os.path.join(work, "media", "pictures", "trip%02d" % (i % 30))
    os.makedirs(folder, exist_ok=True)
    shutil.copyfile(os.path.join(work, "base.jpg"), os.path.join(folder, "pic%05d.jpg" % i))
PY
sync
echo "tree: $songs MP3, $photos JPEG, 8 videos; $rounds turns each"

python3 - "$here" "$build" "$work" "$rounds" <<'PY'
import json, os, shutil, signal, statistics, subprocess, sys, threading, time

here, build, work, rounds = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
media = os.path.join(work, "media")
tick = os.sysconf("SC_CLK_TCK")
page = os.sysconf("SC_PAGE_SIZE")

def children():
    """Parent pid -> child pids of every live process."""
    tree = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % name) as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        tree.setdefault(int(fields[1]), []).append(int(name))
    return tree

def descendants(pid):
    tree, found, todo = children(), [], [pid]
    while todo:
        p = todo.pop()
        found.append(p)
        todo.extend(tree.get(p, []))
    return found

def stat(pid):
    """(user + system seconds of the process and its reaped children, RSS bytes, comm)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            text = f.read()
    except OSError:
        return 0.0, 0, ""
    comm = text[text.index("(") + 1:text.rindex(")")]
    fields = text.rsplit(")", 1)[1].split()
    cpu = sum(int(fields[i]) for i in (11, 12, 13, 14)) / tick
    return cpu, int(fields[21]) * page, comm

def status(pid, key):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith(key + ":"):
                    return int(line.split()[1]) * 1024
    except OSError:
        pass
    return 0

def tree_cpu(pid):
    return sum(stat(p)[0] for p in descendants(pid))

class PeakSampler(threading.Thread):
    """Largest RSS sum of a process tree, every 50 ms until stopped."""
    def __init__(self, pid):
        super().__init__(daemon=True)
        self.pid, self.peak, self.done = pid, 0, threading.Event()
    def run(self):
        while not self.done.is_set():
            self.peak = max(self.peak, sum(stat(p)[1] for p in descendants(self.pid)))
            self.done.wait(0.05)
    def stop(self):
        self.done.set()
        self.join()
        return self.peak

def wait_for(what, check, limit):
    deadline = time.time() + limit
    while time.time() < deadline:
        if check():
            return True
        time.sleep(0.05)
    sys.exit("timed out after %d s: %s" % (limit, what))

# --- Kiv, the README's way ---
def kiv_turn(n):
    home = os.path.join(work, "kiv%d" % n)
    os.makedirs(os.path.join(home, "run"), mode=0o700)
    env = {k: v for k, v in os.environ.items()
           if k not in ("KIV_ROOT", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "DISPLAY", "WAYLAND_DISPLAY",
                        "DBUS_SESSION_BUS_ADDRESS", "QT_QPA_PLATFORM", "TMPDIR")}
    env.update(HOME=home, KIV_BUILD_DIR=build, XDG_RUNTIME_DIR=os.path.join(home, "run"))
    vekcall = os.path.join(build, "bin", "vekcall")
    def call(*args):
        done = subprocess.run([vekcall, "KivMediaV2"] + list(args), env=env, capture_output=True, text=True)
        try:
            return json.loads(done.stdout)
        except ValueError:
            return {"code": -1, "answer": done.stdout + done.stderr}
    log = open(os.path.join(home, "launch.out"), "w")
    launcher = subprocess.Popen(["bash", os.path.join(here, "scripts", "launch.sh")], env=env, cwd=here,
                                stdout=log, stderr=subprocess.STDOUT)
    try:
        wait_for("the library answers", lambda: call("IsReady").get("code") == 0, 120)
        for args in (["AddUserAccount", '["anna", "bench pass"]'],
                     ["AddRootFolder", json.dumps(["anna", os.path.join(media, "music"), "audio"])],
                     ["AddRootFolder", json.dumps(["anna", os.path.join(media, "videos"), "video"])],
                     ["AddRootFolder", json.dumps(["anna", os.path.join(media, "pictures"), "photo"])]):
            answer = call(*args)
            if answer.get("code") != 0:
                sys.exit("Kiv: %s answered %s" % (args[0], answer))
        def host():
            for p in descendants(launcher.pid):
                if stat(p)[2] == "Kiv":
                    return p
            return 0
        wait_for("the module host", lambda: host() != 0, 30)
        module = host()
        time.sleep(3)  # the system settles after its start and the calls
        before = status(module, "VmRSS")
        cpu0 = tree_cpu(module)
        sampler = PeakSampler(launcher.pid)
        sampler.start()
        began = time.perf_counter()
        answer = call("StartIndexing")
        if answer.get("code") != 0:
            sys.exit("Kiv: StartIndexing answered %s" % answer)
        state = {}
        def done():
            state["last"] = call("GetIndexingState")
            answer = state["last"].get("answer")
            return isinstance(answer, list) and answer[:1] == ["DONE"]
        # The state may still be DONE from before the run for a moment.
        time.sleep(0.1)
        wait_for("Kiv's indexing", done, 1800)
        wall = time.perf_counter() - began
        cpu = tree_cpu(module) - cpu0
        time.sleep(5)
        peak = sampler.stop()
        after = status(module, "VmRSS")
        hwm = status(module, "VmHWM")
        return dict(wall=wall, cpu=cpu, peak=peak, before=before, after=after, hwm=hwm,
                    total=state["last"]["answer"][2])
    finally:
        subprocess.run([os.path.join(build, "bin", "KivLauncher"), "--stop"], env=env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
        try:
            launcher.wait(60)
        except subprocess.TimeoutExpired:
            for p in reversed(descendants(launcher.pid)):
                try:
                    os.kill(p, signal.SIGKILL)
                except OSError:
                    pass
            launcher.wait()
        log.close()

# --- minidlna, a black box on the same tree ---
def minidlna_turn(n):
    folder = os.path.join(work, "dlna%d" % n)
    os.makedirs(os.path.join(folder, "db"))
    os.makedirs(os.path.join(folder, "log"))
    conf = os.path.join(folder, "minidlna.conf")
    with open(conf, "w") as f:
        f.write("media_dir=A,%s\nmedia_dir=V,%s\nmedia_dir=P,%s\n" %
                (os.path.join(media, "music"), os.path.join(media, "videos"), os.path.join(media, "pictures")))
        f.write("db_dir=%s\nlog_dir=%s\nport=8201\nnetwork_interface=kivb0\nfriendly_name=peer\n"
                "inotify=no\nnotify_interval=900\nlog_level=general,artwork,database,inotify,scanner,metadata,"
                "http,ssdp,tivo=warn\n" % (os.path.join(folder, "db"), os.path.join(folder, "log")))
    logfile = os.path.join(folder, "log", "minidlna.log")
    began = time.perf_counter()
    server = subprocess.Popen(["minidlnad", "-f", conf, "-P", os.path.join(folder, "minidlna.pid"), "-S"],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    sampler = PeakSampler(server.pid)
    sampler.start()
    # Its scan ends with the playlists, after every folder's "finished".
    def finished():
        try:
            with open(logfile, errors="replace") as f:
                return "Finished parsing playlists" in f.read()
        except OSError:
            return False
    try:
        wait_for("minidlna's scan", finished, 1800)
        wall = time.perf_counter() - began
        # The scanner is a child that has ended by now; its time counts once reaped.
        wait_for("minidlna's scanner", lambda: descendants(server.pid) == [server.pid], 30)
        time.sleep(0.2)
        cpu = tree_cpu(server.pid)
        peak = sampler.stop()
        return dict(wall=wall, cpu=cpu, peak=peak)
    finally:
        server.terminate()
        try:
            server.wait(20)
        except subprocess.TimeoutExpired:
            server.kill()
            server.wait()

MB = 1024.0 * 1024.0
kiv, peer = [], []
for n in range(rounds):
    k = kiv_turn(n)
    kiv.append(k)
    print("Kiv turn %d: %.2f s, CPU %.2f s, peak %.0f MB; module host %.0f MB before, %.0f MB after DONE "
          "(+%.0f MB, high water %.0f MB), %s items done" %
          (n + 1, k["wall"], k["cpu"], k["peak"] / MB, k["before"] / MB, k["after"] / MB,
           (k["after"] - k["before"]) / MB, k["hwm"] / MB, k["total"]), flush=True)
    p = minidlna_turn(n)
    peer.append(p)
    print("minidlna turn %d: %.2f s, CPU %.2f s, peak %.0f MB" % (n + 1, p["wall"], p["cpu"], p["peak"] / MB),
          flush=True)

def median(rows, key):
    return statistics.median(r[key] for r in rows)
kw, pw = median(kiv, "wall"), median(peer, "wall")
kc, pc = median(kiv, "cpu"), median(peer, "cpu")
km, pm = median(kiv, "peak"), median(peer, "peak")
growth = median([dict(g=r["after"] - r["before"]) for r in kiv], "g")
print("median: Kiv %.2f s, CPU %.2f s, peak %.0f MB; minidlna %.2f s, CPU %.2f s, peak %.0f MB"
      % (kw, kc, km / MB, pw, pc, pm / MB))
print("ratio Kiv/minidlna: time %.2f (goal <= 0.8), CPU %.2f, peak memory %.2f" % (kw / pw, kc / pc, km / pm))
print("module host after DONE: +%.0f MB over before StartIndexing (goal <= 40 MB)" % (growth / MB))
PY
