/*
 * Turns decoded video packets into one 24-bit BGR still. A successful open takes format, size and
 * flip flag from the stream description, and write then converts each accepted packet over the
 * previous picture until one reaches the wanted position and sets the ready signal. From then on
 * video packets are dropped until rearm or another open resets that signal. The stored picture and
 * its format share a lock, so header and picture can be called while write runs.
 */
#include "kiv/streamerclient/ThumbnailProcessor.h"

#include "kiv/streamer/SampleFormats.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/ImageFlip.h"
#include "kiv/foundation/SamplePacket.h"

#include <algorithm>

using namespace kiv::streamer;

namespace kiv::streamerclient {

namespace {

// Lowest byte first whatever the host's byte order: 0x01020304 is stored as 04 03 02 01.
void putLe32(uint8_t* at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint8_t clamp8(int value) { return static_cast<uint8_t>(std::clamp(value, 0, 255)); }

/// Bytes one picture of format takes at w x h; 0 for formats not converted.
uint64_t pictureBytes(int format, int w, int h)
{
    const uint64_t pixels = static_cast<uint64_t>(w) * static_cast<uint64_t>(h);
    switch (format) {
    case PIXEL_RGB24:
    case PIXEL_BGR24:
        return pixels * 3;
    case PIXEL_RGB32:
    case PIXEL_BGR32:
        return pixels * 4;
    // At 5x3 this gives 15 luma bytes plus two chroma planes of 3x2, 27 in all.
    case PIXEL_YUV420P:
        // The planes as the decoder lays them: chroma of half the size, rounded up.
        return pixels + 2 * (static_cast<uint64_t>((w + 1) / 2) * static_cast<uint64_t>((h + 1) / 2));
    case PIXEL_YUV422:
        return pixels * 2;
    default:
        return 0;
    }
}

} // namespace

ThumbnailProcessor::ThumbnailProcessor(uint32_t wantedMs) : m_wantedPosition(wantedMs) {}

int ThumbnailProcessor::bitsPerPixel(int pixelFormat)
{
    switch (pixelFormat) {
    case PIXEL_RGB24:
    case PIXEL_BGR24:
        return 24;
    case PIXEL_RGB32:
    case PIXEL_BGR32:
        return 32;
    case PIXEL_YUV420P:
        return 12;
    case PIXEL_YUV422:
        return 16;
    default:
        return 0;
    }
}

// Fixed-point conversion scaled by 256; the constants fold in the offsets 16 for luma and 128 for
// chroma, plus 128 for rounding. With u = v = 128, y = 16 gives 0 and y = 235 gives 255, while y =
// 255 gives 278 in red, hence the clamp.
void ThumbnailProcessor::yuvToRgb(int y, int u, int v, uint8_t* bgr)
{
    bgr[2] = clamp8((298 * y + 409 * v - 56992) >> 8);
    bgr[1] = clamp8((298 * y - 100 * u - 208 * v + 34784) >> 8);
    bgr[0] = clamp8((298 * y + 516 * u - 70688) >> 8);
}

int ThumbnailProcessor::open(InputStreamDescription* description)
{
    VideoPacketDescription* video = description->getVideoDescription();
    const int format = video->getPixelFormat();
    // A 1x1 size serves as a probe for support, as each convertible format needs at least one byte
    // there. A refusal returns before any member changes.
    if (pictureBytes(format, 1, 1) == 0) {
        logWarn(L"ThumbnailProcessor::open : pixel format not supported! %d ", format);
        return 2;
    }
    m_frameReady.reset();
    m_endSeen = false;
    m_sourceFormat = format;
    m_pictureFormat = format;
    m_width = video->getWidth();
    m_height = video->getHeight();
    m_flip = video->getExtraVideoValue();
    return 0;
}

void ThumbnailProcessor::rearm() { m_frameReady.reset(); }

bool ThumbnailProcessor::convertFrame(const uint8_t* data, uint32_t size)
{
    const uint64_t needed = pictureBytes(m_sourceFormat, m_width, m_height);
    // Four bytes carry two pixels, so an odd pixel total is refused: 3x3 needs 18 bytes, which
    // leaves half a group.
    if (m_sourceFormat == PIXEL_YUV422 && (needed < 4 || needed % 4 != 0)) {
        logWarn(L"Wrong YUV422 resolution %dx%d", m_width, m_height);
        return false;
    }
    // The picture is read by its own size: a shorter packet would be read past its end.
    if (m_width < 1 || m_height < 1 || size < needed) {
        logWarn(L"ThumbnailProcessor::convertFrame : packet of %u bytes is too small for %dx%d", size, m_width,
                m_height);
        return false;
    }
    const uint64_t pixels = static_cast<uint64_t>(m_width) * static_cast<uint64_t>(m_height);
    std::vector<uint8_t> out(static_cast<std::size_t>(pixels * 3));
    int format = m_sourceFormat;
    switch (m_sourceFormat) {
    case PIXEL_RGB24:
    case PIXEL_BGR24:
        std::copy(data, data + out.size(), out.begin());
        break;
    case PIXEL_RGB32:
    case PIXEL_BGR32:
        // Keeps the first three bytes of each pixel and drops the fourth; the channel order stays
        // as it was.
        for (uint64_t p = 0; p < pixels; ++p)
            std::copy(data + p * 4, data + p * 4 + 3, out.begin() + static_cast<std::ptrdiff_t>(p * 3));
        format = m_sourceFormat == PIXEL_RGB32 ? PIXEL_RGB24 : PIXEL_BGR24;
        break;
    case PIXEL_YUV422:
        for (uint64_t g = 0; g < pixels / 2; ++g) {
            const uint8_t* in = data + g * 4;
            // Both pixels of the group share the chroma in bytes 1 and 3; their luma is in bytes 0
            // and 2.
            yuvToRgb(in[0], in[1], in[3], &out[g * 6]);
            yuvToRgb(in[2], in[1], in[3], &out[g * 6 + 3]);
        }
        format = PIXEL_BGR24;
        break;
    case PIXEL_YUV420P: {
        const uint64_t chromaWidth = static_cast<uint64_t>((m_width + 1) / 2);
        const uint64_t chromaHeight = static_cast<uint64_t>((m_height + 1) / 2);
        const uint8_t* u = data + pixels;
        const uint8_t* v = u + chromaWidth * chromaHeight;
        for (uint64_t y = 0; y < static_cast<uint64_t>(m_height); ++y)
            for (uint64_t x = 0; x < static_cast<uint64_t>(m_width); ++x) {
                // Each 2x2 block shares one chroma sample. In a 5x3 picture, x = 4, y = 3 - 1 = 2
                // gives 1 * 3 + 2 = 5, the last sample of the 3x2 plane.
                const uint64_t c = (y / 2) * chromaWidth + x / 2;
                yuvToRgb(data[y * static_cast<uint64_t>(m_width) + x], u[c], v[c], &out[(y * m_width + x) * 3]);
            }
        format = PIXEL_BGR24;
        break;
    }
    default:
        return false;
    }
    if (format == PIXEL_RGB24) {
        for (std::size_t p = 0; p + 2 < out.size(); p += 3)
            std::swap(out[p], out[p + 2]);
        format = PIXEL_BGR24;
    }
    if (m_flip == 1)
        flipRgbImageVertically(out.data(), m_width, m_height);
    // Conversion ran on a local buffer, so the lock covers only the exchange, and readers never
    // meet a half-written picture or a format that doesn't match it.
    std::lock_guard<std::mutex> lock(m_pictureLock);
    m_picture = std::move(out);
    m_pictureFormat = format;
    return true;
}

void ThumbnailProcessor::write(SamplePacket* packet)
{
    if (!packet)
        return;
    // Tested before the ready check, so the end is recorded even after a picture was accepted. The
    // flag is set ahead of the signal, so it is already in place when the signal fires.
    if (packet->getType() == END) {
        m_endSeen = true;
        m_frameReady.signal();
        packet->release();
        return;
    }
    if (m_frameReady.isSet() || !packet->getData() || packet->getSize() == 0 || packet->getType() != VIDEO) {
        packet->release();
        return;
    }
    const uint64_t time = packet->getTime();
    if (isDebugLogEnabled())
        logDebug(L"ThumbnailProcessor::write - save image %u %lld", m_wantedPosition, static_cast<long long>(time));
    // Frames before the wanted position are converted too, so a stream that ends early still
    // leaves its latest converted picture.
    convertFrame(packet->getData(), packet->getSize());
    // Widened before multiplying, since a 32-bit product would wrap for positions above 4294967. A
    // position of 2000 is met from time 2000000 on; 0 accepts the first frame.
    if (m_wantedPosition == 0 || time >= static_cast<uint64_t>(m_wantedPosition) * 1000)
        m_frameReady.signal();
    packet->release();
}

std::vector<uint8_t> ThumbnailProcessor::picture() const
{
    std::lock_guard<std::mutex> lock(m_pictureLock);
    return m_picture;
}

// Width and height come from the caller, while depth and byte count describe the stored picture:
// 320x240 in BGR24 gives 24 and 230400. Bytes not written here stay zero.
std::array<uint8_t, ThumbnailProcessor::kHeaderSize> ThumbnailProcessor::header(int width, int height) const
{
    std::array<uint8_t, kHeaderSize> h{};
    std::lock_guard<std::mutex> lock(m_pictureLock);
    putLe32(&h[4], static_cast<uint32_t>(width));
    putLe32(&h[8], static_cast<uint32_t>(height));
    h[12] = 1;
    const int bits = bitsPerPixel(m_pictureFormat);
    h[14] = static_cast<uint8_t>(bits);
    h[15] = static_cast<uint8_t>(bits >> 8);
    putLe32(&h[20], static_cast<uint32_t>(m_picture.size()));
    return h;
}

} // namespace kiv::streamerclient
