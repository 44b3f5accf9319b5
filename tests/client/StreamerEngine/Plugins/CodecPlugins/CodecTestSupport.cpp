/*
 * Makes the small media files the codec tests read, by running ffmpeg on generated pictures and
 * tones. The named clips all go through Media::make, which keeps them in one temporary folder and
 * reuses a file made earlier in the run. An empty path means that ffmpeg or the folder is not
 * available, or that the command failed, so callers check for it. The WAV writer needs no ffmpeg
 * and builds its bytes by hand.
 */
#include "CodecTestSupport.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace codectest {

namespace {

// The media folder, removed when the test program ends.
struct MediaFolder {
    MediaFolder()
    {
        if (std::system("ffmpeg -version >/dev/null 2>&1") != 0)
            return;
        // mkdtemp writes the final name into this array, so it cannot be a string literal. Without
        // ffmpeg or a folder, path stays empty and the destructor removes nothing.
        char pattern[] = "/tmp/kiv-codec-media-XXXXXX";
        if (const char* made = mkdtemp(pattern))
            path = made;
    }
    ~MediaFolder()
    {
        if (!path.empty())
            std::filesystem::remove_all(path);
    }
    std::string path;
};

} // namespace

const std::string& Media::folder()
{
    // Created at the first call and kept for the whole run, so all tests share one folder.
    static const MediaFolder folder;
    return folder.path;
}

std::string Media::make(const std::string& name, const std::string& arguments)
{
    if (folder().empty())
        return {};
    const std::string path = folder() + "/" + name;
    struct stat st {};
    // A file is reused by name alone; the arguments are not compared. A clip with other arguments
    // therefore needs a name of its own.
    if (stat(path.c_str(), &st) == 0 && st.st_size > 0)
        return path;
    const std::string command = "ffmpeg -nostdin -v error -y " + arguments + " '" + path + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0)
        return {};
    return path;
}

namespace {
// Two seconds at 25 frames a second: 50 frames.
const char* kVideo = "-f lavfi -i testsrc=size=320x240:rate=25:duration=2";
const char* kTone = "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=2";
} // namespace

std::string Media::mp4()
{
    return make("clip.mp4", std::string(kVideo) + " " + kTone +
                                " -ac 2 -c:v libx264 -preset ultrafast -g 25 -pix_fmt yuv420p -c:a aac -b:a 96k -shortest");
}
std::string Media::mkv()
{
    return make("clip.mkv", std::string(kVideo) + " " + kTone +
                                " -c:v mpeg4 -c:a libmp3lame -metadata title=Clip -metadata artist=Kiv -shortest");
}
std::string Media::flac() { return make("tone.flac", std::string(kTone) + " -c:a flac"); }
std::string Media::mp3() { return make("tone.mp3", std::string(kTone) + " -ac 2 -c:a libmp3lame -b:a 128k"); }
std::string Media::ts()
{
    return make("clip.ts", std::string(kVideo) + " " + kTone + " -c:v mpeg2video -c:a mp2 -shortest -f mpegts");
}
std::string Media::aviTwoAudio()
{
    // Without explicit maps ffmpeg would pick a single audio stream. The two tones differ in pitch
    // and sample rate, so they can be told apart.
    return make("two.avi", std::string(kVideo) + " " + kTone +
                               " -f lavfi -i sine=frequency=880:sample_rate=48000:duration=2"
                               " -map 0:v -map 1:a -map 2:a -c:v mjpeg -c:a pcm_s16le -shortest");
}

std::string Media::twoVideoRates()
{
    return make("rates.mkv", "-f lavfi -i testsrc=size=160x120:rate=50:duration=1"
                             " -f lavfi -i testsrc=size=160x120:rate=25:duration=1"
                             " -map 0:v -map 1:v -c:v mpeg4 -b:v 200k");
}

std::string Media::tsH264()
{
    return make("h264.ts", std::string(kVideo) + " " + kTone +
                               " -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -shortest -f mpegts");
}

std::string wavWithChannels(const std::string& path, int channels)
{
    // Appends the lowest bytes first: 8000 (0x1F40) in four bytes is 40 1F 00 00.
    auto le = [](std::string& out, uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    };
    const uint32_t rate = 8000;
    // A tenth of a second of 16-bit samples: 1600 bytes for mono, 3200 for stereo. Counts of 0 or
    // less get the mono size, while the header still carries the count as given.
    const uint32_t dataBytes = 8000u * 2u * static_cast<uint32_t>(channels > 0 ? channels : 1) / 10u;
    std::string wav = "RIFF";
    // The RIFF size leaves out its own first 8 bytes: 4 for "WAVE", 24 for the format chunk and 8
    // for the data chunk's head make 36.
    le(wav, 36 + dataBytes, 4);
    wav += "WAVEfmt ";
    le(wav, 16, 4);
    le(wav, 1, 2);
    le(wav, static_cast<uint32_t>(channels), 2);
    le(wav, rate, 4);
    le(wav, rate * 2 * static_cast<uint32_t>(channels), 4);
    le(wav, 2 * static_cast<uint32_t>(channels), 2);
    le(wav, 16, 2);
    wav += "data";
    le(wav, dataBytes, 4);
    wav.append(dataBytes, '\0');
    writeFile(path, wav);
    return path;
}

void writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

} // namespace codectest
