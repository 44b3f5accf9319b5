#pragma once
// The properties that one property packet of an encoder feed carries: the
// file-level values or those of one elementary stream. Every field is zero
// when a record is cleared.

#include <cstddef>
#include <cstdint>
#include <cstring>

/// A text or byte field of a fixed capacity: at most N bytes kept, always
/// followed by a zero byte so that it reads as text too.
template <std::size_t N>
struct FeedBytes {
    static constexpr std::size_t kCapacity = N;
    uint32_t length{0};
    char bytes[N + 1]{};

    /// Keeps the first min(count, N) bytes.
    void assign(const uint8_t* data, std::size_t count)
    {
        length = static_cast<uint32_t>(count < N ? count : N);
        std::memcpy(bytes, data, length);
        bytes[length] = '\0';
    }
    const char* text() const { return bytes; }
};

struct EncoderProperties {
    int32_t sureStreamAware{0};
    int32_t clockStartTime{0};
    int32_t flags{0};
    int32_t isRealDataType{0};
    int32_t streamCount{0};
    FeedBytes<40> audiences;
    FeedBytes<20> creationDate;
    FeedBytes<20> modificationDate;
    FeedBytes<20> audioMode;
    FeedBytes<20> videoMode;
    FeedBytes<120> generatedBy;
    FeedBytes<40> userName;
    FeedBytes<40> title;
    /// No property fills it; it stays empty.
    FeedBytes<40> author;
    FeedBytes<40> streamId;
    int32_t actualPreroll{0};
    /// Bits per second.
    int32_t avgBitRate{0};
    int32_t avgPacketSize{0};
    /// Milliseconds.
    uint32_t duration{0};
    /// Bytes.
    int64_t fileLength{0};
    /// Milliseconds.
    int64_t eosTimeOut{0};
    /// Milliseconds.
    uint32_t timeDuration{0};
    int32_t endTime{0};
    int32_t isInterleaved{0};
    int32_t maxBitRate{0};
    int32_t maxPacketSize{0};
    int32_t minimumSwitchOverlap{0};
    int32_t preroll{0};
    int32_t seekGreaterOnSwitch{0};
    int32_t startTime{0};
    int32_t streamNumber{0};
    FeedBytes<1024> opaqueData;
    FeedBytes<20> rmffFlags;
    FeedBytes<1024> asmRuleBook;
    FeedBytes<40> mimeType;
    FeedBytes<40> streamName;
    FeedBytes<40> codec;
    FeedBytes<40> rtpmap;
    FeedBytes<480> extradata;
    FeedBytes<160> cliprect;
    FeedBytes<160> fmtp;
    FeedBytes<80> esid;
    FeedBytes<160> frameSize;
    int32_t maxPacketRate{0};
    int32_t tiasBitRate{0};

    void clear() { *this = EncoderProperties{}; }
};
