#include "kiv/dms/DlnaFileFormat.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

#include <sys/stat.h>

#include <cstdio>
#include <map>
#include <memory>
#include <mutex>

namespace {

struct InputCloser {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};

/// The stream a player plays of that type (libavformat's choice); null without one.
const AVStream* mainStream(AVFormatContext* context, AVMediaType type)
{
    const int index = av_find_best_stream(context, type, -1, -1, nullptr, 0);
    return index < 0 ? nullptr : context->streams[index];
}

/// 188 or 192 when the file starts with three transport packets of that size.
int transportPacketSize(const std::string& path)
{
    unsigned char head[600] = {};
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return 0;
    const std::size_t read = std::fread(head, 1, sizeof head, file);
    std::fclose(file);
    for (int size : {188, 192}) {
        const int first = size == 192 ? 4 : 0;
        if (read >= static_cast<std::size_t>(first + 2 * size + 1) && head[first] == 0x47 &&
            head[first + size] == 0x47 && head[first + 2 * size] == 0x47)
            return size;
    }
    return 0;
}

bool probe(const std::string& path, MediaFileFacts& facts)
{
    // A file is read as itself only: nothing it names is opened.
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    AVFormatContext* opened = nullptr;
    const int status = avformat_open_input(&opened, ("file:" + path).c_str(), nullptr, &options);
    av_dict_free(&options);
    if (status < 0) return false;
    const std::unique_ptr<AVFormatContext, InputCloser> context(opened);
    if (avformat_find_stream_info(context.get(), nullptr) < 0) return false;
    facts.container = context->iformat->name ? context->iformat->name : "";
    if (facts.container == "mpegts") facts.transportPacketSize = transportPacketSize(path);
    facts.bitrate = context->bit_rate > 0 ? context->bit_rate : 0;
    const AVStream* video = mainStream(context.get(), AVMEDIA_TYPE_VIDEO);
    const AVStream* audio = mainStream(context.get(), AVMEDIA_TYPE_AUDIO);
    if (!video && !audio) return false;
    if (video) {
        const AVCodecParameters* v = video->codecpar;
        facts.videoCodec = avcodec_get_name(v->codec_id);
        facts.videoProfile = v->profile == FF_PROFILE_UNKNOWN ? -1 : v->profile;
        facts.videoLevel = v->level == FF_LEVEL_UNKNOWN ? -1 : v->level;
        facts.width = v->width;
        facts.height = v->height;
        AVRational rate = video->avg_frame_rate;
        if (rate.num <= 0 || rate.den <= 0) rate = video->r_frame_rate;
        facts.frameRate = rate.num > 0 && rate.den > 0 ? av_q2d(rate) : 0;
    }
    if (audio) {
        const AVCodecParameters* a = audio->codecpar;
        facts.audioCodec = avcodec_get_name(a->codec_id);
        facts.audioProfile = a->profile == FF_PROFILE_UNKNOWN ? -1 : a->profile;
        facts.channels = a->ch_layout.nb_channels;
        facts.sampleRate = a->sample_rate;
        facts.audioBitrate = a->bit_rate > 0 ? a->bit_rate : 0;
    }
    return true;
}

struct Kept {
    off_t size;
    struct timespec changed;
    bool read;
    MediaFileFacts facts;
};

bool sameSize(int width, int height, std::initializer_list<std::pair<int, int>> sizes)
{
    for (const auto& size : sizes)
        if (size.first == width && size.second == height) return true;
    return false;
}

// The picture sizes of standard definition that the AVC profiles hold.
bool standardDefinitionSize(int width, int height)
{
    return sameSize(width, height,
                    {{720, 576}, {704, 576}, {544, 576}, {480, 576}, {352, 576}, {352, 288}, {720, 480},
                     {704, 480}, {640, 480}, {640, 360}, {544, 480}, {480, 480}, {352, 480}, {352, 240}, {320, 240}});
}

bool atMost(double rate, double limit) { return rate > 0 && rate <= limit + 0.01; }

std::string avcProfileOf(const MediaFileFacts& f)
{
    // Main profile only: a constrained baseline stream has profiles of its own.
    if (f.videoProfile != FF_PROFILE_H264_MAIN || f.videoLevel < 1 || f.bitrate < 1) return std::string();
    const bool mp4 = f.container.rfind("mov,mp4", 0) == 0;
    const bool ts = f.container == "mpegts" && f.transportPacketSize == 188;
    const bool aacLc =
        f.audioCodec == "aac" && f.audioProfile == FF_PROFILE_AAC_LOW && f.sampleRate > 0 && f.sampleRate <= 48000;
    const bool sd = standardDefinitionSize(f.width, f.height) && f.videoLevel <= 30 && atMost(f.frameRate, 30) &&
                    f.bitrate <= 10000000;
    const bool hd720 = f.width == 1280 && f.height == 720;
    const bool hd1080 = f.width == 1920 && f.height == 1080;
    const bool hd = (hd720 && atMost(f.frameRate, 60)) || (hd1080 && atMost(f.frameRate, 30));
    const bool hdRate = f.videoLevel <= 40 && f.bitrate <= 20000000;
    if (mp4) {
        if (sd && aacLc && f.channels <= 6) return "AVC_MP4_MP_SD_AAC_MULT5";
        if (sd && f.audioCodec == "mp3" && f.channels <= 2 && f.sampleRate <= 48000) return "AVC_MP4_MP_SD_MPEG1_L3";
        if (aacLc && f.channels <= 2 && hd720 && f.videoLevel <= 31 && atMost(f.frameRate, 30) && hdRate)
            return "AVC_MP4_MP_HD_720p_AAC";
        if (aacLc && f.channels <= 2 && hd && hdRate) return "AVC_MP4_MP_HD_1080i_AAC";
    }
    if (ts && aacLc && f.channels <= 6) {
        if (sd) return "AVC_TS_MP_SD_AAC_MULT5_ISO";
        if (hd && hdRate) return "AVC_TS_MP_HD_AAC_MULT5_ISO";
    }
    return std::string();
}

std::string mpeg2ProfileOf(const MediaFileFacts& f)
{
    // MPEG-2 main profile at main level in a program stream, with MPEG-1
    // layer 2 or AC-3 sound at 48 kHz.
    const int mainProfile = 4, mainLevel = 8;
    if (f.container != "mpeg" || f.videoProfile != mainProfile || f.videoLevel != mainLevel) return std::string();
    if (f.bitrate < 1 || f.bitrate > 10080000 || f.sampleRate != 48000) return std::string();
    if (!((f.audioCodec == "mp2" && f.channels <= 2) || (f.audioCodec == "ac3" && f.channels <= 6)))
        return std::string();
    if (atMost(f.frameRate, 25) && f.frameRate > 24.99 &&
        sameSize(f.width, f.height, {{720, 576}, {704, 576}, {544, 576}, {480, 576}, {352, 576}, {352, 288}}))
        return "MPEG_PS_PAL";
    if (atMost(f.frameRate, 30) && f.frameRate > 29.96 &&
        sameSize(f.width, f.height, {{720, 480}, {704, 480}, {640, 480}, {544, 480}, {480, 480}, {352, 480}, {352, 240}}))
        return "MPEG_PS_NTSC";
    return std::string();
}

} // namespace

bool readMediaFileFacts(const std::string& path, MediaFileFacts& facts)
{
    static std::mutex lock;
    static std::map<std::string, Kept> kept;
    struct stat now {};
    if (::stat(path.c_str(), &now) != 0 || !S_ISREG(now.st_mode)) return false;
    {
        std::lock_guard<std::mutex> guard(lock);
        const auto found = kept.find(path);
        if (found != kept.end() && found->second.size == now.st_size &&
            found->second.changed.tv_sec == now.st_mtim.tv_sec &&
            found->second.changed.tv_nsec == now.st_mtim.tv_nsec) {
            facts = found->second.facts;
            return found->second.read;
        }
    }
    MediaFileFacts read;
    const bool ok = probe(path, read);
    std::lock_guard<std::mutex> guard(lock);
    // Bounded: a library's worth of files, then it starts afresh.
    if (kept.size() >= 20000) kept.clear();
    kept[path] = Kept{now.st_size, now.st_mtim, ok, read};
    facts = read;
    return ok;
}

std::string dlnaVideoProfileOf(const MediaFileFacts& facts)
{
    if (facts.videoCodec == "h264") return avcProfileOf(facts);
    if (facts.videoCodec == "mpeg2video") return mpeg2ProfileOf(facts);
    return std::string();
}

const NamedVideoProfile* namedVideoProfiles(std::size_t& count)
{
    static const NamedVideoProfile named[] = {
        {"AVC_MP4_MP_SD_AAC_MULT5", "video/mp4"},   {"AVC_MP4_MP_SD_MPEG1_L3", "video/mp4"},
        {"AVC_MP4_MP_HD_720p_AAC", "video/mp4"},    {"AVC_MP4_MP_HD_1080i_AAC", "video/mp4"},
        {"AVC_TS_MP_SD_AAC_MULT5_ISO", "video/mpeg"}, {"AVC_TS_MP_HD_AAC_MULT5_ISO", "video/mpeg"},
        {"MPEG_PS_PAL", "video/mpeg"},              {"MPEG_PS_NTSC", "video/mpeg"},
    };
    count = sizeof named / sizeof named[0];
    return named;
}
