/*
 * Reads technical facts of a media file through FFmpeg, either the full description of a video or
 * just the sample rate and channel count of a sound. Both public methods get an owned format
 * context from openStreams and choose their streams with firstStream. The full read fills the
 * object's own fields and insists on a real video stream; the sound read touches only its two
 * output arguments.
 */
#include "kiv/indexing/VideoStreamFacts.h"

#include "kiv/platform/Text.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
}

#include <algorithm>
#include <cwchar>
#include <memory>

namespace {

// Lets unique_ptr close the context on every return path. The close function wants the address of
// a pointer, which it sets to null; here that is the local parameter.
struct InputCloser {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};

std::string errorText(int status)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(status, text, sizeof text);
    return text;
}

std::string lowerExtensionOf(const std::string& name)
{
    const std::size_t dot = name.rfind('.');
    const std::size_t slash = name.rfind('/');
    // A dot before the last slash belongs to a folder, so "/a.b/clip" has no extension. The result
    // carries no dot, to match the demuxer's names: "clip.MP4" gives "mp4".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::string();
    std::string extension = name.substr(dot + 1);
    for (char& c : extension)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return extension;
}

// A demuxer serves several containers under one comma-separated name
// ("mov,mp4,m4a,3gp,3g2,mj2"): the one the file is named after, else the first.
std::string containerName(const char* names, const std::string& extension)
{
    const std::string list = names ? names : "";
    std::string first;
    std::size_t start = 0;
    // With the list "mov,mp4,m4a", extension "mp4" returns "mp4", while "m4v" matches nothing and
    // falls back to "mov". An empty list runs the loop once and returns an empty name.
    while (start <= list.size()) {
        std::size_t end = list.find(',', start);
        if (end == std::string::npos) end = list.size();
        const std::string name = list.substr(start, end - start);
        if (!extension.empty() && name == extension) return name;
        if (first.empty()) first = name;
        start = end + 1;
    }
    return first;
}

// The first stream of the type; a cover picture stored as a video stream is no video.
const AVStream* firstStream(const AVFormatContext* context, AVMediaType type)
{
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        const AVStream* stream = context->streams[i];
        if (stream->codecpar->codec_type == type && !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC))
            return stream;
    }
    return nullptr;
}

// The MIME type of the container the file was probed as (its content, not
// its name): the muxer's own where it names a video type, else ours.
std::wstring videoMimeType(const std::string& container)
{
    // These names are settled before the muxer is asked, so its own type for them is not used.
    if (container == "mov") return L"video/quicktime";
    if (container == "3gp" || container == "3g2") return L"video/3gpp";
    if (container == "ogg") return L"video/ogg";
    const AVOutputFormat* muxer = av_guess_format(container.c_str(), nullptr, nullptr);
    std::string mime = muxer && muxer->mime_type ? muxer->mime_type : "";
    for (char& c : mime)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // A muxer type that is not video, or none at all, becomes an empty text.
    return mime.compare(0, 6, "video/") == 0 ? kiv::platform::utf8ToWide(mime) : std::wstring();
}

using Input = std::unique_ptr<AVFormatContext, InputCloser>;

/// The file opened and its streams found; null, with the reason, when not.
Input openStreams(const std::string& name, std::string& reason)
{
    // A file is only read as itself: a playlist-like container must not make
    // the indexer fetch addresses or run other protocols in its name.
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    AVFormatContext* opened = nullptr;
    // The "file:" prefix makes a name with a colon, such as "a:b.mp4", a path instead of a
    // protocol. The call leaves the options it did not use in the dictionary, which therefore has
    // to be freed on success and failure alike.
    int status = avformat_open_input(&opened, ("file:" + name).c_str(), nullptr, &options);
    av_dict_free(&options);
    // A failed open has already freed the context, so there is nothing to close here.
    if (status < 0) {
        reason = "cannot be opened: " + errorText(status);
        return Input();
    }
    // Ownership passes to the smart pointer before the stream probe, so a failure there closes the
    // file too.
    Input context(opened);
    status = avformat_find_stream_info(context.get(), nullptr);
    if (status < 0) {
        reason = "has no readable streams: " + errorText(status);
        return Input();
    }
    return context;
}

} // namespace

// Both outputs change only on success. MP4MediaHandler relies on the return value to keep the rate
// and channels it got from TagLib.
bool VideoStreamFacts::readSound(const std::wstring& path, int& sampleRate, int& channels)
{
    std::string reason;
    const Input context = openStreams(kiv::platform::wideToFileName(path), reason);
    const AVStream* audio = context ? firstStream(context.get(), AVMEDIA_TYPE_AUDIO) : nullptr;
    if (!audio || audio->codecpar->sample_rate <= 0 || audio->codecpar->ch_layout.nb_channels <= 0) return false;
    sampleRate = audio->codecpar->sample_rate;
    channels = audio->codecpar->ch_layout.nb_channels;
    return true;
}

// Clears the facts of an earlier read first and assigns new ones only after the video checks, so a
// failure leaves the defaults. The reason is written only on failure.
bool VideoStreamFacts::read(const std::wstring& path, std::string& reason)
{
    *this = VideoStreamFacts();
    const std::string name = kiv::platform::wideToFileName(path);
    const Input context = openStreams(name, reason);
    if (!context) return false;
    const AVStream* video = firstStream(context.get(), AVMEDIA_TYPE_VIDEO);
    if (!video || video->codecpar->codec_id == AV_CODEC_ID_NONE || video->codecpar->width <= 0 ||
        video->codecpar->height <= 0) {
        reason = "has no video stream with a picture size";
        return false;
    }

    const std::string containerText = containerName(context->iformat->name, lowerExtensionOf(name));
    container = kiv::platform::utf8ToWide(containerText);
    mimeType = videoMimeType(containerText);
    videoCodec = kiv::platform::utf8ToWide(avcodec_get_name(video->codecpar->codec_id));
    // Sound is optional: a silent video still succeeds and keeps the default audio fields.
    if (const AVStream* audio = firstStream(context.get(), AVMEDIA_TYPE_AUDIO)) {
        audioCodec = kiv::platform::utf8ToWide(avcodec_get_name(audio->codecpar->codec_id));
        audioSampleRate = std::max(audio->codecpar->sample_rate, 0);
        audioChannels = std::max(audio->codecpar->ch_layout.nb_channels, 0);
    }
    width = video->codecpar->width;
    height = video->codecpar->height;

    // When the container states no rate, the known stream rates are added up: 2000000 and 128000
    // bits per second give 2128 kbps. Streams with an unknown rate count as 0.
    int64_t bitrate = context->bit_rate;
    if (bitrate <= 0)
        for (unsigned i = 0; i < context->nb_streams; ++i)
            bitrate += std::max<int64_t>(context->streams[i]->codecpar->bit_rate, 0);
    bitrateKbps = bitrate / 1000;
    // The container's duration is in microseconds, so 90500000 becomes 90500 ms. Failing that, the
    // video stream's own is converted from its time base: 900000 ticks of 1/90000 s are 10000 ms.
    // With neither, the default stays.
    if (context->duration != AV_NOPTS_VALUE && context->duration > 0)
        durationMs = av_rescale(context->duration, 1000, AV_TIME_BASE);
    else if (video->duration != AV_NOPTS_VALUE && video->duration > 0)
        durationMs = av_rescale_q(video->duration, video->time_base, AVRational{1, 1000});
    if (const AVDictionaryEntry* tag = av_dict_get(context->metadata, "title", nullptr, 0))
        title = kiv::platform::utf8ToWide(tag->value);
    return true;
}
