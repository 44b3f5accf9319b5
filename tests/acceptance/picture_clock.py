#!/usr/bin/env python3
"""The clock that a stream's picture shows, as a player receives it.

  picture_clock.py watch URL SECONDS LOG
      Plays URL with ffmpeg for at most SECONDS and writes one line per
      frame to LOG: the wall time it arrived and the second its picture
      shows. The picture is eight blocks side by side, bright for a set bit
      (the leftmost is bit 0) of the channel's second, which survives
      scaling and transcoding.
  picture_clock.py steady LOG SECONDS
      Exits 0 once the picture has flowed at its own pace for the last
      SECONDS: a stream's start comes in a burst (what the engine made before
      the player read), and a lag measured in it means nothing.
  picture_clock.py lag LOG FROM TO
      The median of (arrival - second) over the frames that arrived between
      the wall times FROM and TO: how far behind its own start the picture
      is, plus a constant delay of the road. Its changes are the pauses and
      seeks the stream made.
"""
import statistics
import subprocess
import sys
import time

BLOCKS = 8


def watch(url, seconds, log):
    player = subprocess.Popen(
        ["ffmpeg", "-nostdin", "-loglevel", "error", "-i", url, "-an", "-vf",
         "scale=%d:1:flags=area,format=gray" % BLOCKS, "-f", "rawvideo", "-"],
        stdout=subprocess.PIPE)
    end = time.time() + seconds
    with open(log, "w") as out:
        while time.time() < end:
            frame = player.stdout.read(BLOCKS)
            if len(frame) < BLOCKS:
                break
            second = sum(1 << bit for bit, level in enumerate(frame) if level >= 128)
            out.write("%.3f %d\n" % (time.time(), second))
            out.flush()
    player.kill()
    player.wait()


def steady(log, seconds):
    now = time.time()
    frames = [(float(a), int(s)) for a, s in (line.split() for line in open(log))]
    recent = [second for arrived, second in frames if arrived >= now - seconds]
    if not frames or frames[0][0] > now - seconds or not recent:
        return 1
    return 0 if abs(max(recent) - min(recent) - seconds) <= 1.5 else 1


def lag(log, start, stop):
    offsets = []
    for line in open(log):
        arrived, second = line.split()
        if start <= float(arrived) <= stop:
            offsets.append(float(arrived) - int(second))
    # Ten frames make a median (a loaded machine can hold the picture up
    # for seconds after a resume); fewer mean the picture did not flow.
    if len(offsets) < 10:
        raise SystemExit("only %d frames arrived between %.3f and %.3f" % (len(offsets), start, stop))
    print("%.2f" % statistics.median(offsets))


def main():
    if sys.argv[1] == "watch":
        watch(sys.argv[2], float(sys.argv[3]), sys.argv[4])
    elif sys.argv[1] == "steady":
        sys.exit(steady(sys.argv[2], float(sys.argv[3])))
    else:
        lag(sys.argv[2], float(sys.argv[3]), float(sys.argv[4]))


if __name__ == "__main__":
    main()
