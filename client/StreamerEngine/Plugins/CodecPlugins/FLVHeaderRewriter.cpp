// The FLV header block and its AMF0 onMetaData tag.
#include "kiv/codecplugins/FLVHeaderRewriter.h"

#include "kiv/codecplugins/FFMpegStreamingProfile.h"
#include "kiv/foundation/CBBLog.h"

#include <cstring>

namespace kiv::codecplugins {

namespace {

// Must match the three end bytes that writeMetaData() appends, since the tag's data size includes
// them.
constexpr uint32_t kObjectEndSize = 3;


// The 9-byte FLV header and PreviousTagSize0.
constexpr uint32_t kFileHeaderSize = 13;
// A tag's header and the PreviousTagSize behind its data.
constexpr uint32_t kTagHeaderSize = 11;
constexpr uint32_t kPreviousTagSize = 4;
constexpr unsigned char kScriptTag = 0x12;

// Appends the lowest bytes of the value, most significant first, and drops higher bits: 297 in 3
// bytes is 00 01 29.
void putBigEndian(std::vector<unsigned char>& out, uint64_t value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

// Takes 11 bytes plus the name's length: 2 for the length, 1 for the type, 8 for the number. The
// size sums in writeMetaData() rely on this.
void putNumberEntry(std::vector<unsigned char>& out, const char* name, double value)
{
    const auto length = static_cast<uint16_t>(std::strlen(name));
    putBigEndian(out, length, 2);
    out.insert(out.end(), name, name + length);
    out.push_back(0x00); // AMF0 number
    uint64_t bits = 0;
    // Copies the double's bit pattern so it can be shifted out in big-endian order on any host.
    std::memcpy(&bits, &value, sizeof bits);
    putBigEndian(out, bits, 8);
}

uint32_t readBigEndian24(const unsigned char* p) { return (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2]; }

bool is(const char* codec, const char* name) { return codec && std::strcmp(codec, name) == 0; }

// Negative values wrap to large positive ones instead of staying negative: -1 becomes 4294967295.
double unsignedOf(int value) { return static_cast<double>(static_cast<uint32_t>(value)); }

} // namespace

// Keeps the pointer without copying the bytes, so the header must stay valid until rewrite() has
// run. A null header is treated as empty.
FLVHeaderRewriter::FLVHeaderRewriter(const unsigned char* header, uint32_t headerSize,
                                     const FFMpegStreamingProfile& profile)
    : m_header(header), m_headerSize(header ? headerSize : 0), m_profile(profile)
{
}

// Returns true only when the metadata was written. On false, m_block holds the input bytes
// unchanged and can still be sent on.
bool FLVHeaderRewriter::rewrite()
{
    // Done before any check, so that each early return leaves the original bytes in place.
    m_block.assign(m_header, m_header + m_headerSize);
    if (m_headerSize < 3 || std::memcmp(m_header, "FLV", 3) != 0) {
        logWarn(L"FLVHeaderRewriter::rewrite : header block of %u bytes is not an FLV header, passed unchanged",
                m_headerSize);
        return false;
    }
    if (m_headerSize < kFileHeaderSize) {
        logWarn(L"FLVHeaderRewriter::rewrite : FLV header block of %u bytes is too short, passed unchanged",
                m_headerSize);
        return false;
    }
    // The muxer's own metadata tag, when it follows the file header, is
    // replaced; whatever comes behind it stays.
    uint32_t tail = kFileHeaderSize;
    if (m_headerSize > kFileHeaderSize && m_header[kFileHeaderSize] == kScriptTag) {
        if (m_headerSize < kFileHeaderSize + kTagHeaderSize) {
            logWarn(L"FLVHeaderRewriter::rewrite : metadata tag cut short in a block of %u bytes, passed unchanged",
                    m_headerSize);
            return false;
        }
        // The data size is the 3-byte field right after the tag's type byte. With 297 bytes of
        // data the tag ends at 13 + 11 + 297 + 4 = 325.
        const uint32_t dataSize = readBigEndian24(m_header + kFileHeaderSize + 1);
        const uint64_t end = uint64_t{kFileHeaderSize} + kTagHeaderSize + dataSize + kPreviousTagSize;
        if (end > m_headerSize) {
            logWarn(L"FLVHeaderRewriter::rewrite : metadata tag of %u bytes exceeds the block of %u bytes, passed "
                    L"unchanged",
                    dataSize, m_headerSize);
            return false;
        }
        tail = static_cast<uint32_t>(end);
    }

    std::vector<unsigned char> block(m_header, m_header + kFileHeaderSize);
    // Byte 4 holds the track flags, 4 for audio and 1 for video, so a stream with both has 5.
    block[4] = static_cast<unsigned char>((m_profile.hasAudio() ? 4 : 0) | (m_profile.hasVideo() ? 1 : 0));
    writeMetaData(block);
    block.insert(block.end(), m_header + tail, m_header + m_headerSize);
    m_block = std::move(block);
    return true;
}

// Appends one complete script tag with its trailing PreviousTagSize and returns the number of
// bytes added.
uint32_t FLVHeaderRewriter::writeMetaData(std::vector<unsigned char>& out) const
{
    const bool a = m_profile.hasAudio();
    const bool v = m_profile.hasVideo();
    const uint64_t durationMs = m_profile.getMediumDuration();
    const bool d = durationMs != 0;
    // The entries, then the array's end marker (3 bytes), which players and
    // checkers need to find the end of the array.
    const uint32_t dataSize = (v + 2) * 76 + a * 23 + d * 43 + kObjectEndSize;
    // Has to equal the number of putNumberEntry() calls made below: 13 with audio, video and
    // duration, 6 with none of them.
    const uint32_t entries = 6 + a + 2 * d + 4 * v;
    const size_t start = out.size();

    out.push_back(kScriptTag);
    putBigEndian(out, dataSize, 3);
    putBigEndian(out, 0, 3); // timestamp
    out.push_back(0);        // extended timestamp
    putBigEndian(out, 0, 3); // stream id
    out.push_back(0x02);     // AMF0 string
    putBigEndian(out, 10, 2);
    const char* name = "onMetaData";
    out.insert(out.end(), name, name + 10);
    out.push_back(0x08); // AMF0 ECMA array
    putBigEndian(out, entries, 4);

    const double seconds = static_cast<double>(durationMs) / 1000.0;
    const char* videoCodec = m_profile.getVideoCodec();
    if (d)
        putNumberEntry(out, "duration", seconds);
    putNumberEntry(out, "starttime", 0.0001);
    if (d)
        putNumberEntry(out, "totalduration", seconds);
    if (v) {
        putNumberEntry(out, "width", unsignedOf(m_profile.getVideoWidth()));
        putNumberEntry(out, "height", unsignedOf(m_profile.getVideoHeight()));
    }
    // Data rates are written in thousands of bits per second, so 128000 becomes 128. The entry
    // stays, as 0, when the track is absent.
    putNumberEntry(out, "videodatarate", v ? unsignedOf(m_profile.getVideoBitrate()) / 1000.0 : 0.0);
    // Codecs other than these two are written as 0.
    if (v)
        putNumberEntry(out, "videocodecid", is(videoCodec, "flv") ? 2.0 : is(videoCodec, "vp6") ? 4.0 : 0.0);
    putNumberEntry(out, "audiodatarate", a ? unsignedOf(m_profile.getAudioBitrate()) / 1000.0 : 0.0);
    if (a)
        putNumberEntry(out, "audiocodecid", is(m_profile.getAudioCodec(), "libmp3lame") ? 2.0 : 0.0);
    putNumberEntry(out, "totaldatarate", unsignedOf(m_profile.getTotalBitrate()) / 1000.0);
    if (v)
        putNumberEntry(out, "framerate", m_profile.getVideoFrameRate());
    putNumberEntry(out, "audiodelay", 0.0);
    putNumberEntry(out, "bytelength", static_cast<double>(m_profile.getMediumSize()));
    // AMF0 object end: an empty name and the end type.
    out.push_back(0);
    out.push_back(0);
    out.push_back(0x09);

    // Counts the tag header and data but not these four bytes themselves: 297 + 11 = 308.
    putBigEndian(out, dataSize + kTagHeaderSize, 4);
    return static_cast<uint32_t>(out.size() - start);
}

} // namespace kiv::codecplugins
