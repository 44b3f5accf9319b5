#pragma once
// Test streams for the preview tests, made with ffmpeg at test time, and
// ffprobe's count of their pictures.

#include <cstdio>
#include <cstdlib>
#include <string>

namespace previewtest {

/// Runs a shell command line; true when it exits 0.
inline bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

inline bool haveTool(const char* tool) { return run(std::string("command -v ") + tool + " >/dev/null 2>&1"); }

/// seconds of 320x240 testsrc (and a sine when withAudio) at 25 fps as
/// MPEG-2 video in MPEG-TS, its time stamps starting at offsetSeconds.
inline bool makeStream(const std::string& path, int seconds, bool withAudio = false, int offsetSeconds = 0)
{
    std::string command = "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=320x240:rate=25";
    if (withAudio)
        command += " -f lavfi -i sine=sample_rate=48000 -c:a mp2";
    command += " -t " + std::to_string(seconds) + " -c:v mpeg2video -b:v 1M";
    if (offsetSeconds)
        command += " -output_ts_offset " + std::to_string(offsetSeconds);
    return run(command + " -f mpegts '" + path + "'");
}

/// The pictures ffprobe decodes from the first video stream; -1 on failure.
inline long countFrames(const std::string& path)
{
    const std::string command = "ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                                "stream=nb_read_frames -of csv=p=0 '" + path + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return -1;
    long frames = -1;
    if (std::fscanf(pipe, "%ld", &frames) != 1)
        frames = -1;
    pclose(pipe);
    return frames;
}

} // namespace previewtest
