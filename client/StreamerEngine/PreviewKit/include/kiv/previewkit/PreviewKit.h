#pragma once
// The preview library's public face: a previewer turns a medium (a TV
// tuner's device address, a file) into raw pictures, and sound on request,
// of the size and pixel format the caller asks for, and hands every packet
// to the caller's callback on a pipeline thread. It keeps and shows nothing.

#include <cstdint>
#include <functional>

#define PREVIEWKIT_API __attribute__((visibility("default")))

/// The kind of a packet handed to the callback.
enum PacketType : int32_t { PACKET_AUDIO = 0, PACKET_VIDEO = 1 };

/// What the caller asks for.
struct PREVIEWKIT_API StreamFormat {
    StreamFormat();
    StreamFormat(const StreamFormat& other);
    StreamFormat& operator=(const StreamFormat& other);

    int32_t width;
    int32_t height;
    /// Values above 6 are asked for as 0.
    int32_t audioChannels;
    /// 0: sound is dropped; 2: sound is delivered and reported by
    /// getFullStreamFormat; anything else: delivered, not reported.
    int32_t audioMode;
    /// Kept, not used; the output's sound is always uncompressed PCM.
    int32_t audioFormat;
    /// 1 RGB24, 2 BGR24, 3 RGB32, 4 BGR32, 5 YUV420P, 6 YUV422; any other
    /// value leaves the pixel format to the pipeline.
    int32_t pixelFormat;
};

/// What the previewer actually produces.
struct PREVIEWKIT_API FullStreamFormat : StreamFormat {
    FullStreamFormat();
    FullStreamFormat(const FullStreamFormat& other);
    FullStreamFormat& operator=(const FullStreamFormat& other);

    bool hasVideo;
    /// Frames per second, truncated.
    int32_t frameRate;
    /// 1: rows run top to bottom; 0: bottom up, the consumer flips them.
    int32_t upright;
    /// Only reported when audioMode is 2.
    bool hasAudio;
    int32_t sampleRate;
};

class PREVIEWKIT_API PreviewKit {
public:
    /// data is valid during the call only; size in bytes; time and duration
    /// in microseconds. The result is not used.
    using Callback = std::function<bool(const char* data, uint64_t& size, PacketType& type, uint64_t& time,
                                        uint64_t& duration)>;

    /// A new previewer that the caller owns; the callback runs on the
    /// pipeline's thread and must do its own locking.
    static PreviewKit* getInstance(Callback callback);

    PreviewKit() = default;
    PreviewKit(const PreviewKit&) = default;
    PreviewKit& operator=(const PreviewKit&) = default;
    virtual ~PreviewKit() = default;

    /// url: UTF-8 medium address as the input plug-ins take it. 0 on
    /// success, else the decoder's error code, or -1 when it has none (2
    /// reads as a tuner that is not supported).
    virtual int open(const char* url, const StreamFormat* format) = 0;
    virtual void close() = 0;
    /// False when the decoder does not start.
    virtual bool start() = 0;
    /// Returns once the pipeline calls the callback no more; false when the
    /// decoder does not stop.
    virtual bool stop() = 0;
    /// time in microseconds.
    virtual void seek(uint64_t time) = 0;
    /// Fields it cannot tell keep what the caller passed.
    virtual void getFullStreamFormat(FullStreamFormat* format) = 0;
    /// Milliseconds; 0 for live media.
    virtual uint64_t getDuration() = 0;
};
