/*
 * Turns an Announcement into the property lists that describe a feed. Each list function only
 * reads the announcement and returns a fresh list whose entries stand in the order they were
 * added. The codec name, mapped by feedAudioOf or feedVideoOf, decides which payload texts go in,
 * and an unmapped codec leaves them out. For AAC as LATM, the audio list also needs
 * streamMuxConfigHex, which packs the encoder's configuration into a bit field that is not
 * byte-aligned.
 */
#include "kiv/rtspsink/RtspAnnouncement.h"

#include "kiv/foundation/BitWriter.h"
#include "kiv/rtspsink/FeedCodecs.h"

#include <cstdio>
#include <vector>

namespace kiv::rtspsink {

namespace {

template <typename... Args>
std::string format(std::size_t limit, const char* pattern, Args... args)
{
    // The extra byte holds the terminator, so up to limit characters survive and longer text is
    // cut without notice.
    std::vector<char> text(limit + 1);
    std::snprintf(text.data(), text.size(), pattern, args...);
    return text.data();
}

// Without a cut, for the audio texts whose buffers are never reached.
template <typename... Args>
std::string formatAll(const char* pattern, Args... args)
{
    // The first pass only measures, the second writes. A negative length, snprintf's error result,
    // becomes limit 0 and so an empty text.
    const int length = std::snprintf(nullptr, 0, pattern, args...);
    return format(length < 0 ? 0 : static_cast<std::size_t>(length), pattern, args...);
}

constexpr std::size_t kFmtpLimit = 499;
constexpr std::size_t kRectLimit = 29;
constexpr std::size_t kStreamIdLimit = 255;
constexpr std::size_t kFileLengthLimit = 259;
constexpr std::size_t kMaxVideoConfig = 500;
constexpr std::size_t kExtradataMinConfig = 32;
constexpr std::size_t kMaxAudioConfigBytes = 500;

// Integer properties are 32 bits wide, so only the low half of a 64-bit value is announced:
// 4294967301 ms goes out as 5.
int32_t low32(uint64_t value) { return static_cast<int32_t>(static_cast<uint32_t>(value)); }

std::string streamIdText(int id) { return format(kStreamIdLimit, "%d", id); }

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Pairs of hexadecimal digits, an odd last digit alone; reading stops at the
// first character that is no digit (what "%x" would give up on).
std::vector<uint8_t> hexBytes(const std::string& text)
{
    std::vector<uint8_t> bytes;
    // "1210" gives 0x12 0x10, "121" gives 0x12 0x01, and "12x4" stops after 0x12. The byte cap
    // also keeps the result well inside the 1024-byte buffer of streamMuxConfigHex.
    for (std::size_t i = 0; i < text.size() && bytes.size() < kMaxAudioConfigBytes; i += 2) {
        const int high = hexDigit(text[i]);
        if (high < 0)
            break;
        const int low = i + 1 < text.size() ? hexDigit(text[i + 1]) : -1;
        bytes.push_back(static_cast<uint8_t>(low < 0 ? high : high * 16 + low));
        if (low < 0)
            break;
    }
    return bytes;
}

} // namespace

StreamLayout StreamLayout::of(bool hasAudio, bool hasVideo)
{
    StreamLayout layout;
    // Numbers run from 0 without a gap: both media give count 2 with audio 0 and video 1, while
    // video alone gives count 1 with video 0 and audio left at -1.
    layout.count = (hasAudio ? 1 : 0) + (hasVideo ? 1 : 0);
    if (hasAudio)
        layout.audioStream = 0;
    if (hasVideo)
        layout.videoStream = hasAudio ? 1 : 0;
    return layout;
}

std::string streamMuxConfigHex(const std::string& audioSpecificConfigHex)
{
    std::vector<uint8_t> config = hexBytes(audioSpecificConfigHex);
    // This also catches text that does not begin with a hexadecimal digit, since hexBytes returns
    // nothing for it.
    if (config.empty())
        config = {0x12, 0x13};
    std::vector<uint8_t> buffer(1024, 0);
    unsigned bit = 0;
    // Each call appends at the shared bit position, so the order of the calls below is the layout
    // itself. 15 bits precede the configuration, which is why its bytes go through the bit writer
    // instead of being copied.
    auto put = [&](uint32_t value, unsigned count) {
        writeBits(buffer.data(), value, count, bit);
        bit += count;
    };
    put(0, 1); // audioMuxVersion
    put(1, 1); // allStreamsSameTimeFraming
    put(0, 6); // numSubFrames
    put(0, 4); // numProgram
    put(0, 3); // numLayer
    for (uint8_t byte : config)
        put(byte, 8);
    put(0, 3);    // frameLengthType
    put(0xFF, 8); // latmBufferFullness
    put(0, 1);    // otherDataPresent
    put(0, 1);    // crcCheckPresent
    // Rounds up to whole bytes; the unused last bits are zero because the buffer starts cleared. A
    // two-byte configuration takes 15 + 16 + 13 = 44 bits, so 6 bytes and 12 digits.
    const int bytes = static_cast<int>((bit + 7) / 8);
    std::string hex(static_cast<std::size_t>(bytes) * 2, '\0');
    hexEncodeLower(buffer.data(), bytes, reinterpret_cast<uint8_t*>(hex.data()));
    return hex;
}

PropertyList generalProperties(const Announcement& a)
{
    PropertyList list;
    list.addInt("SureStream", 1);
    list.addInt("AvgBitRate", 0);
    list.addInt("AvgPacketSize", 0);
    list.addInt("MaxBitRate", 0);
    list.addInt("MaxPacketSize", 0);
    // This list speaks for the whole feed, so it carries no stream's number; the audio and video
    // lists take theirs from the layout.
    list.addInt("StreamNumber", -1);
    list.addInt("StreamCount", a.layout.count);
    list.addInt("Duration", low32(a.durationMs));
    list.addBytes("StreamID", streamIdText(a.streamId));
    return list;
}

PropertyList audioProperties(const Announcement& a)
{
    const AudioAnnouncement& audio = a.audio;
    PropertyList list;
    list.addInt("SureStream", 1);
    list.addInt("AvgBitRate", audio.bitrate);
    list.addInt("MaxBitRate", audio.bitrate);
    list.addInt("TIASBitRate", audio.bitrate);
    list.addInt("MaxPacketRate", 31);
    list.addInt("StreamNumber", a.layout.audioStream);
    list.addInt("StreamCount", a.layout.count);
    std::string codec;
    std::string fmtp;
    // Other leaves both texts empty, and the empty codec text later keeps all four payload entries
    // out of the list.
    switch (feedAudioOf(audio.codec)) {
    case FeedAudio::Amr:
        codec = formatAll("AMR/%d/%d", audio.sampleRate, audio.channels);
        fmtp = formatAll("%d octet-align", kAudioPayloadType);
        break;
    case FeedAudio::Aac:
        if (a.useLatm) {
            codec = formatAll("MP4A-LATM/%d/%d", audio.sampleRate, audio.channels);
            // The configuration travels in this text and not in the stream, hence cpresent=0. The
            // profile level depends on the sample rate alone: 44100 gives 41, while 24000 and
            // below give 40.
            fmtp = formatAll("%d profile-level-id=%d; cpresent=%d; config=%s", kAudioPayloadType,
                             audio.sampleRate > 24000 ? 41 : 40, 0, streamMuxConfigHex(audio.config).c_str());
        } else {
            codec = formatAll("mpeg4-generic/%d/%d", audio.sampleRate, audio.channels);
            // Here the encoder's hexadecimal text goes in unchanged, without the StreamMuxConfig
            // wrapping of the LATM branch.
            fmtp = formatAll("%d mode=AAC-hbr; bitrate=%d; config=%s; SizeLength=13; IndexLength=3; "
                             "IndexDeltaLength=3;",
                             kAudioPayloadType, audio.bitrate, audio.config.c_str());
        }
        break;
    case FeedAudio::Mp3:
        codec = formatAll("MP3/%d/%d", audio.sampleRate, audio.channels);
        fmtp = formatAll("%d octet-align", kAudioPayloadType);
        break;
    case FeedAudio::Other:
        break;
    }
    if (!codec.empty()) {
        list.addBytes("Codec", codec);
        list.addBytes("MimeType", "audio/3gpp");
        list.addBytes("Rtpmap", formatAll("%d %s", kAudioPayloadType, codec.c_str()));
        list.addBytes("Fmtp", fmtp);
    }
    list.addInt("Duration", low32(a.durationMs));
    list.addBytes("StreamID", streamIdText(a.streamId));
    return list;
}

PropertyList videoProperties(const Announcement& a)
{
    const VideoAnnouncement& video = a.video;
    // Fmtp and Extradata both start from this cut text. Fmtp is cut again by its own limit: its
    // fixed part takes 30 characters, so at most 469 of the configuration remain there.
    const std::string config = video.config.substr(0, kMaxVideoConfig);
    PropertyList list;
    list.addInt("SureStream", 1);
    list.addInt("AvgBitRate", video.bitrate);
    list.addInt("MaxBitRate", video.bitrate);
    list.addInt("TIASBitRate", video.bitrate);
    list.addInt("MaxPacketRate", 16);
    list.addInt("StreamNumber", a.layout.videoStream);
    list.addInt("StreamCount", a.layout.count);
    switch (feedVideoOf(video.codec)) {
    case FeedVideo::H263:
        list.addBytes("Codec", "H263-1998/90000");
        list.addBytes("MimeType", "video/3gpp");
        list.addBytes("Rtpmap", "96 H263-1998/90000");
        list.addInt("Duration", low32(a.durationMs));
        break;
    case FeedVideo::Mp4v:
        list.addBytes("Codec", "MP4V-ES/90000");
        list.addBytes("MimeType", "video/3gpp");
        list.addBytes("Rtpmap", "96 MP4V-ES/90000");
        list.addBytes("Fmtp", format(kFmtpLimit, "%d profile-level-id=%d; config=%s", kVideoPayloadType, 1,
                                     config.c_str()));
        break;
    case FeedVideo::Other:
        break;
    }
    list.addBytes("StreamID", streamIdText(a.streamId));
    // The two texts order the dimensions differently: a 640 by 480 picture gives the Cliprect
    // "0,0,480,640" but the FrameSize "96 640-480".
    list.addBytes("Cliprect", format(kRectLimit, "0,0,%d,%d", video.height, video.width));
    list.addBytes("FrameSize", format(kRectLimit, "%d %d-%d", kVideoPayloadType, video.width, video.height));
    // The characters of the configuration text are encoded, not the bytes they may denote: "00"
    // becomes "3030". A text shorter than 32 characters gets no entry.
    if (config.size() >= kExtradataMinConfig) {
        std::string hex(config.size() * 2, '\0');
        hexEncodeLower(reinterpret_cast<const uint8_t*>(config.data()), static_cast<int>(config.size()),
                       reinterpret_cast<uint8_t*>(hex.data()));
        list.addBytes("Extradata", hex);
    }
    list.addInt("Duration", low32(a.durationMs));
    // The size is sent as text because it can exceed the 32 bits of an integer property; a size of
    // 0 leaves the entry out.
    if (a.sizeBytes != 0)
        list.addBytes("FileLength", format(kFileLengthLimit, "%lld", static_cast<long long>(a.sizeBytes)));
    return list;
}

} // namespace kiv::rtspsink
