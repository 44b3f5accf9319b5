/*
 * Converts media format structures to flat little-endian byte blocks and back. toBytes() appends
 * the fields through a Writer, and fromBytes() reads them through a Reader in the same order after
 * a length check. The order and width of the fields are the format, so a change on one side needs
 * the same change on the other and in the size constants. Larger blocks build on smaller ones:
 * Mpeg2VideoInfo on VideoInfoHeader2, Mpeg1WaveFormat on WaveFormatEx.
 */
#include "kiv/platform/capture/FormatBlocks.h"

#include <cstddef>

namespace kiv {
namespace capture {
namespace {

// Appends integers field by field instead of copying structs, so neither padding nor the byte
// order of the host gets into the block.
class Writer {
public:
    void u16(uint16_t v) { put(v, 2); }
    void u32(uint32_t v) { put(v, 4); }
    void i32(int32_t v) { put(static_cast<uint32_t>(v), 4); }
    void i64(int64_t v) { put(static_cast<uint64_t>(v), 8); }
    void bytes(const std::vector<uint8_t>& b) { out.insert(out.end(), b.begin(), b.end()); }
    std::vector<uint8_t> out;

private:
    void put(uint64_t v, int n)
    {
        // Lowest byte first: 0x1234 with n = 2 is stored as 34 12.
        for (int i = 0; i < n; ++i)
            out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
};

// Walks through a byte vector. It keeps a reference, so the vector must outlive the reader. The
// read methods don't check the length: call has() first for all the bytes about to be read.
class Reader {
public:
    explicit Reader(const std::vector<uint8_t>& b) : in(b) {}
    bool has(size_t n) const { return at + n <= in.size(); }
    uint16_t u16() { return static_cast<uint16_t>(get(2)); }
    uint32_t u32() { return static_cast<uint32_t>(get(4)); }
    int32_t i32() { return static_cast<int32_t>(get(4)); }
    int64_t i64() { return static_cast<int64_t>(get(8)); }
    std::vector<uint8_t> bytes(size_t n)
    {
        std::vector<uint8_t> b(in.begin() + at, in.begin() + at + n);
        at += n;
        return b;
    }
    // Public so that Mpeg2VideoInfo::fromBytes can jump past a header that has already been
    // parsed.
    size_t at{0};

private:
    uint64_t get(int n)
    {
        uint64_t v = 0;
        for (int i = 0; i < n; ++i)
            v |= static_cast<uint64_t>(in[at + i]) << (8 * i);
        at += n;
        return v;
    }
    const std::vector<uint8_t>& in;
};

void writeRect(Writer& w, const Rect& r)
{
    w.i32(r.left);
    w.i32(r.top);
    w.i32(r.right);
    w.i32(r.bottom);
}

Rect readRect(Reader& r)
{
    Rect out;
    out.left = r.i32();
    out.top = r.i32();
    out.right = r.i32();
    out.bottom = r.i32();
    return out;
}

void writeBitmap(Writer& w, const BitmapHeader& b)
{
    w.u32(b.size);
    w.i32(b.width);
    w.i32(b.height);
    w.u16(b.planes);
    w.u16(b.bitCount);
    w.u32(b.compression);
    w.u32(b.imageSize);
    w.i32(b.xPelsPerMeter);
    w.i32(b.yPelsPerMeter);
    w.u32(b.colorsUsed);
    w.u32(b.colorsImportant);
}

BitmapHeader readBitmap(Reader& r)
{
    BitmapHeader b;
    b.size = r.u32();
    b.width = r.i32();
    b.height = r.i32();
    b.planes = r.u16();
    b.bitCount = r.u16();
    b.compression = r.u32();
    b.imageSize = r.u32();
    b.xPelsPerMeter = r.i32();
    b.yPelsPerMeter = r.i32();
    b.colorsUsed = r.u32();
    b.colorsImportant = r.u32();
    return b;
}

// Two rectangles of 16 bytes, two u32 and one i64 make 48, and the bitmap header adds 40.
constexpr size_t kVideoInfoSize = 88;
// Six more u32 fields sit before the bitmap header: 88 + 24 = 112.
constexpr size_t kVideoInfo2Size = 112;
// The 20 are the five u32 fields from startTimeCode to flags, which gives 132 in total.
constexpr size_t kMpeg2VideoInfoFixed = kVideoInfo2Size + 20; // without the sequence header
// Five u16 and two u32 fields, including the u16 that holds the length of the extra bytes.
constexpr size_t kWaveFormatSize = 18;
// Five u16... fields aside from headBitrate and the two pts halves: 2 + 4 + 2 + 2 + 2 + 2 + 4 + 4
// = 22.
constexpr size_t kMpeg1WaveExtra = 22;

} // namespace

std::vector<uint8_t> VideoInfoHeader::toBytes() const
{
    Writer w;
    writeRect(w, source);
    writeRect(w, target);
    w.u32(bitRate);
    w.u32(bitErrorRate);
    w.i64(avgTimePerFrame);
    writeBitmap(w, bitmap);
    return w.out;
}

bool VideoInfoHeader::fromBytes(const std::vector<uint8_t>& bytes, VideoInfoHeader& out)
{
    Reader r(bytes);
    // One check covers all the fixed fields below. A shorter block leaves out untouched; bytes
    // beyond the 88 are ignored.
    if (!r.has(kVideoInfoSize))
        return false;
    out.source = readRect(r);
    out.target = readRect(r);
    out.bitRate = r.u32();
    out.bitErrorRate = r.u32();
    out.avgTimePerFrame = r.i64();
    out.bitmap = readBitmap(r);
    return true;
}

std::vector<uint8_t> VideoInfoHeader2::toBytes() const
{
    Writer w;
    writeRect(w, source);
    writeRect(w, target);
    w.u32(bitRate);
    w.u32(bitErrorRate);
    w.i64(avgTimePerFrame);
    w.u32(interlaceFlags);
    w.u32(copyProtectFlags);
    w.u32(pictAspectRatioX);
    w.u32(pictAspectRatioY);
    w.u32(controlFlags);
    w.u32(reserved2);
    writeBitmap(w, bitmap);
    return w.out;
}

bool VideoInfoHeader2::fromBytes(const std::vector<uint8_t>& bytes, VideoInfoHeader2& out)
{
    Reader r(bytes);
    if (!r.has(kVideoInfo2Size))
        return false;
    out.source = readRect(r);
    out.target = readRect(r);
    out.bitRate = r.u32();
    out.bitErrorRate = r.u32();
    out.avgTimePerFrame = r.i64();
    out.interlaceFlags = r.u32();
    out.copyProtectFlags = r.u32();
    out.pictAspectRatioX = r.u32();
    out.pictAspectRatioY = r.u32();
    out.controlFlags = r.u32();
    out.reserved2 = r.u32();
    out.bitmap = readBitmap(r);
    return true;
}

std::vector<uint8_t> Mpeg2VideoInfo::toBytes() const
{
    Writer w;
    w.bytes(header.toBytes());
    w.u32(startTimeCode);
    // The length stands before profile, level and flags, while the bytes it counts follow after
    // them; it is taken from the vector, so the two can't disagree.
    w.u32(static_cast<uint32_t>(sequenceHeader.size()));
    w.u32(profile);
    w.u32(level);
    w.u32(flags);
    w.bytes(sequenceHeader);
    return w.out;
}

bool Mpeg2VideoInfo::fromBytes(const std::vector<uint8_t>& bytes, Mpeg2VideoInfo& out)
{
    // VideoInfoHeader2 ignores what follows its 112 bytes, so the whole block can be handed to it.
    if (bytes.size() < kMpeg2VideoInfoFixed || !VideoInfoHeader2::fromBytes(bytes, out.header))
        return false;
    Reader r(bytes);
    r.at = kVideoInfo2Size;
    out.startTimeCode = r.u32();
    const uint32_t length = r.u32();
    out.profile = r.u32();
    out.level = r.u32();
    out.flags = r.u32();
    // The length comes from the block itself and needs its own check: in a block of 140 bytes, 8
    // fits after the fixed 132 but 9 does not. On this failure out already holds the other fields.
    if (!r.has(length))
        return false;
    out.sequenceHeader = r.bytes(length);
    return true;
}

std::vector<uint8_t> WaveFormatEx::toBytes() const
{
    Writer w;
    w.u16(formatTag);
    w.u16(channels);
    w.u32(samplesPerSec);
    w.u32(avgBytesPerSec);
    w.u16(blockAlign);
    w.u16(bitsPerSample);
    // The length field has 16 bits, so extra may hold at most 65535 bytes.
    w.u16(static_cast<uint16_t>(extra.size()));
    w.bytes(extra);
    return w.out;
}

bool WaveFormatEx::fromBytes(const std::vector<uint8_t>& bytes, WaveFormatEx& out)
{
    Reader r(bytes);
    if (!r.has(kWaveFormatSize))
        return false;
    out.formatTag = r.u16();
    out.channels = r.u16();
    out.samplesPerSec = r.u32();
    out.avgBytesPerSec = r.u32();
    out.blockAlign = r.u16();
    out.bitsPerSample = r.u16();
    const uint16_t extraSize = r.u16();
    // extraSize is read from the data, so it is checked against what is left before bytes() copies
    // that range.
    if (!r.has(extraSize))
        return false;
    out.extra = r.bytes(extraSize);
    return true;
}

// Packs the MPEG fields into the extra bytes of a wave format, 18 + 22 = 40 bytes in all.
std::vector<uint8_t> Mpeg1WaveFormat::toBytes() const
{
    Writer e;
    e.u16(headLayer);
    e.u32(headBitrate);
    e.u16(headMode);
    e.u16(headModeExt);
    e.u16(headEmphasis);
    e.u16(headFlags);
    e.u32(ptsLow);
    e.u32(ptsHigh);
    // Works on a copy, as the method is const. Whatever wave.extra held is replaced, so the
    // separate fields decide what is written.
    WaveFormatEx full = wave;
    full.extra = e.out;
    return full.toBytes();
}

bool Mpeg1WaveFormat::fromBytes(const std::vector<uint8_t>& bytes, Mpeg1WaveFormat& out)
{
    // More than 22 extra bytes are accepted; the surplus stays in wave.extra but is not written
    // back by toBytes().
    if (!WaveFormatEx::fromBytes(bytes, out.wave) || out.wave.extra.size() < kMpeg1WaveExtra)
        return false;
    Reader r(out.wave.extra);
    out.headLayer = r.u16();
    out.headBitrate = r.u32();
    out.headMode = r.u16();
    out.headModeExt = r.u16();
    out.headEmphasis = r.u16();
    out.headFlags = r.u16();
    out.ptsLow = r.u32();
    out.ptsHigh = r.u32();
    return true;
}

} // namespace capture
} // namespace kiv
