// FFmpeg's probing functions, each forwarding to the real one in the FFmpeg
// libraries, which are opened on the first call (see CMakeLists.txt). The
// names and prototypes are FFmpeg's own, so callers are written against
// FFmpeg as usual. Only the functions the module host's modules call are
// here; a module that needs another one fails to link, which is the signal
// to add it.

#include "kiv/foundation/OnDemandLibraries.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/mathematics.h>
}

#include <cerrno>
#include <cstdio>

namespace {

// In the order they are opened: the major versions compiled against.
enum Library { Util, Codec, Format };

const OnDemandLibraries& ffmpeg()
{
    static const OnDemandLibraries libraries{"libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR),
                                             "libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR),
                                             "libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR)};
    return libraries;
}

} // namespace

// Looks the real function up once per function, on its first call.
#define KIV_REAL(library, name) static auto* const realFunction = ffmpeg().function<decltype(::name)>(library, #name)

extern "C" {

int avformat_open_input(AVFormatContext** ps, const char* url, const AVInputFormat* fmt, AVDictionary** options)
{
    KIV_REAL(Format, avformat_open_input);
    if (realFunction)
        return realFunction(ps, url, fmt, options);
    // No context can have been allocated without the library.
    if (ps)
        *ps = nullptr;
    return AVERROR(ENOSYS);
}

int avformat_find_stream_info(AVFormatContext* ic, AVDictionary** options)
{
    KIV_REAL(Format, avformat_find_stream_info);
    return realFunction ? realFunction(ic, options) : AVERROR(ENOSYS);
}

int av_find_best_stream(AVFormatContext* ic, enum AVMediaType type, int wanted_stream_nb, int related_stream,
                        const AVCodec** decoder_ret, int flags)
{
    KIV_REAL(Format, av_find_best_stream);
    return realFunction ? realFunction(ic, type, wanted_stream_nb, related_stream, decoder_ret, flags)
                        : AVERROR_STREAM_NOT_FOUND;
}

int av_read_frame(AVFormatContext* s, AVPacket* pkt)
{
    KIV_REAL(Format, av_read_frame);
    return realFunction ? realFunction(s, pkt) : AVERROR(ENOSYS);
}

void avformat_close_input(AVFormatContext** s)
{
    KIV_REAL(Format, avformat_close_input);
    if (realFunction)
        realFunction(s);
}

const AVOutputFormat* av_guess_format(const char* short_name, const char* filename, const char* mime_type)
{
    KIV_REAL(Format, av_guess_format);
    return realFunction ? realFunction(short_name, filename, mime_type) : nullptr;
}

const char* avcodec_get_name(enum AVCodecID id)
{
    KIV_REAL(Codec, avcodec_get_name);
    return realFunction ? realFunction(id) : "unknown_codec";
}

AVPacket* av_packet_alloc(void)
{
    KIV_REAL(Codec, av_packet_alloc);
    return realFunction ? realFunction() : nullptr;
}

void av_packet_unref(AVPacket* pkt)
{
    KIV_REAL(Codec, av_packet_unref);
    if (realFunction)
        realFunction(pkt);
}

void av_packet_free(AVPacket** pkt)
{
    KIV_REAL(Codec, av_packet_free);
    if (realFunction)
        realFunction(pkt);
}

int av_dict_set(AVDictionary** pm, const char* key, const char* value, int flags)
{
    KIV_REAL(Util, av_dict_set);
    return realFunction ? realFunction(pm, key, value, flags) : AVERROR(ENOSYS);
}

AVDictionaryEntry* av_dict_get(const AVDictionary* m, const char* key, const AVDictionaryEntry* prev, int flags)
{
    KIV_REAL(Util, av_dict_get);
    return realFunction ? realFunction(m, key, prev, flags) : nullptr;
}

void av_dict_free(AVDictionary** m)
{
    KIV_REAL(Util, av_dict_free);
    if (realFunction)
        realFunction(m);
}

int64_t av_rescale(int64_t a, int64_t b, int64_t c)
{
    KIV_REAL(Util, av_rescale);
    return realFunction ? realFunction(a, b, c) : 0;
}

int64_t av_rescale_q(int64_t a, AVRational bq, AVRational cq)
{
    KIV_REAL(Util, av_rescale_q);
    return realFunction ? realFunction(a, bq, cq) : 0;
}

int av_strerror(int errnum, char* errbuf, size_t errbuf_size)
{
    KIV_REAL(Util, av_strerror);
    if (realFunction)
        return realFunction(errnum, errbuf, errbuf_size);
    if (errbuf && errbuf_size > 0)
        std::snprintf(errbuf, errbuf_size, "FFmpeg is not available (error %d)", errnum);
    return -1;
}

} // extern "C"
