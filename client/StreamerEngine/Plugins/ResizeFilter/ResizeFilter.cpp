/*
 * Crops or pads raw video samples between a writer and a reader. init fixes the pixel format and
 * both sizes, and every later size calculation rests on them. write puts samples into a locked
 * queue and slows the writer down when it grows; readFrame takes them out, checks their length and
 * either converts them into a new buffer or passes the sample itself on. The context that
 * readFrame gives back tells freeFrame which of the two it has to free. A stop wakes both sides,
 * but samples already queued can still be read.
 */
#include "kiv/resizefilter/ResizeFilter.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/ScopedLocks.h"
#include "kiv/streamer/SampleFormats.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

namespace kiv::streamer {

namespace {

/// One plane of a frame: rows of width pixels of bpp bytes, no row padding.
struct Plane {
    unsigned char* data;
    uint32_t width;
    uint32_t height;
};

/// Copies the centred rectangle of src into dst. dx and dy are half the
/// source size minus the target size (positive crops, negative pads); the
/// rectangle is clamped to both planes, so no offset can reach past either.
void copyCentred(const unsigned char* src, uint32_t srcWidth, uint32_t srcHeight, const Plane& dst, uint32_t bpp,
                 int64_t dx, int64_t dy)
{
    // At most one of srcX and dstX is above 0. Going from 1920 to 1280 columns, dx is 320: reading
    // starts at column 320 and min(1600, 1280) = 1280 columns are copied. From 640 to 1280, dx is
    // -320: writing starts at column 320 and min(640, 960) = 640 columns are copied.
    const uint64_t srcX = dx > 0 ? static_cast<uint64_t>(dx) : 0;
    const uint64_t srcY = dy > 0 ? static_cast<uint64_t>(dy) : 0;
    const uint64_t dstX = dx < 0 ? static_cast<uint64_t>(-dx) : 0;
    const uint64_t dstY = dy < 0 ? static_cast<uint64_t>(-dy) : 0;
    // Must come before the subtractions below: they are unsigned and would wrap to huge counts if
    // an offset lay past its plane. A source without area also ends here, leaving dst as it was.
    if (srcX >= srcWidth || srcY >= srcHeight || dstX >= dst.width || dstY >= dst.height)
        return;
    const uint64_t columns = std::min<uint64_t>(srcWidth - srcX, dst.width - dstX);
    const uint64_t rows = std::min<uint64_t>(srcHeight - srcY, dst.height - dstY);
    const uint64_t srcRow = uint64_t{srcWidth} * bpp;
    const uint64_t dstRow = uint64_t{dst.width} * bpp;
    const unsigned char* from = src + srcY * srcRow + srcX * bpp;
    unsigned char* to = dst.data + dstY * dstRow + dstX * bpp;
    // With equal row lengths and whole rows to copy, the rows lie back to back in both planes, so
    // a single copy does. This is the case when only the height changes.
    if (srcRow == dstRow && columns * bpp == srcRow) {
        std::memcpy(to, from, rows * srcRow);
        return;
    }
    for (uint64_t r = 0; r < rows; ++r)
        std::memcpy(to + r * dstRow, from + r * srcRow, columns * bpp);
}

// Subtracts in signed 64 bits, as the unsigned difference would wrap for a smaller source. The
// division drops the fraction toward zero: 481 rows to 480 give 0, so the last row is the one cut,
// and 480 to 481 also give 0, which leaves the bottom row blank.
int64_t halfDifference(uint32_t source, uint32_t target)
{
    return (static_cast<int64_t>(source) - static_cast<int64_t>(target)) / 2;
}

/// Bytes of a frame of the format and size; 0 for a format that is not converted.
uint64_t frameBytes(int format, uint32_t width, uint32_t height)
{
    const uint64_t pixels = uint64_t{width} * height;
    switch (format) {
    case PIXEL_RGB24:
    case PIXEL_BGR24:
        return pixels * 3;
    case PIXEL_RGB32:
    case PIXEL_BGR32:
        return pixels * 4;
    case PIXEL_YUV420P:
        // Each chroma plane has half the width and half the height, rounded down: 640x480 gives
        // 307200 + 2 * 76800 = 460800 bytes. convert places its planes with the same rounding, so
        // the two must change together.
        return pixels + 2 * (uint64_t{width / 2} * (height / 2));
    case PIXEL_YUV422:
        return pixels * 2;
    default:
        return 0;
    }
}

} // namespace

ResizeFilter::~ResizeFilter()
{
    // close leaves queued samples where they are, so the references that nobody read end here.
    PScopedLock lock(m_queue);
    for (SamplePacket* packet : m_queue)
        packet->release();
    m_queue.clear();
}

PluginErrorCodes ResizeFilter::init(const MediumDescription*, const InputStreamDescription* input,
                                    const RequestedStreamDescription* requested, const MapGeneric*)
{
    if (!input || !requested)
        return PLUGIN_NOT_AVAILABLE;
    auto* in = const_cast<InputStreamDescription*>(input);
    auto* wanted = const_cast<RequestedStreamDescription*>(requested);
    VideoPacketDescription* source = in->getVideoDescription();
    VideoPacketDescription* target = wanted->getVideoDescription();
    if (!source || !target)
        return PLUGIN_NOT_AVAILABLE;
    const int srcWidth = source->getWidth();
    const int srcHeight = source->getHeight();
    const int dstWidth = target->getWidth();
    const int dstHeight = target->getHeight();
    // A source side of 0 is accepted, unlike a target side of 0: copyCentred then copies nothing
    // and a converted frame stays entirely blank.
    if (srcWidth < 0 || srcHeight < 0 || dstWidth <= 0 || dstHeight <= 0) {
        logError(L"ResizeFilter::init : invalid size %dx%d to %dx%d", srcWidth, srcHeight, dstWidth, dstHeight);
        return PLUGIN_NOT_AVAILABLE;
    }
    m_pixelFormat = source->getPixelFormat();
    m_srcWidth = static_cast<uint32_t>(srcWidth);
    m_srcHeight = static_cast<uint32_t>(srcHeight);
    m_dstWidth = static_cast<uint32_t>(dstWidth);
    m_dstHeight = static_cast<uint32_t>(dstHeight);
    const bool resized = m_srcWidth != m_dstWidth || m_srcHeight != m_dstHeight;
    // Widths that are multiples of 4 make dx even, so the chroma offset dx / 2 is exact. From 648
    // to 640, dx is 4 and the chroma moves by 2; from 646, dx would be 3 and the chroma offset 1,
    // which no longer matches the luma.
    if (resized && m_pixelFormat == PIXEL_YUV420P && (m_srcWidth % 4 != 0 || m_dstWidth % 4 != 0)) {
        logError(L"ResizeFilter::init : wrong resolution for YUV420P, must be multiple of 4 (%ux%u to %ux%u)",
                 m_srcWidth, m_srcHeight, m_dstWidth, m_dstHeight);
        return PLUGIN_NOT_AVAILABLE;
    }
    // Frame sizes are handed on as 32-bit values, and convert narrows its 64-bit result without a
    // further check. Formats that are not converted count 0 bytes here and pass.
    if (frameBytes(m_pixelFormat, m_dstWidth, m_dstHeight) > std::numeric_limits<uint32_t>::max() ||
        frameBytes(m_pixelFormat, m_srcWidth, m_srcHeight) > std::numeric_limits<uint32_t>::max()) {
        logError(L"ResizeFilter::init : frame of %ux%u or %ux%u too large", m_srcWidth, m_srcHeight, m_dstWidth,
                 m_dstHeight);
        return PLUGIN_NOT_AVAILABLE;
    }
    // The output description is made from the input's, and only width and height are replaced. It
    // exists only after this point, so until an init has come this far getOutputStreamDescription
    // leaves its argument untouched.
    m_outputDescription.reset(in->toOutputStreamDescription());
    if (!m_outputDescription)
        return PLUGIN_NOT_AVAILABLE;
    m_outputDescription->getVideoDescription()->setWidth(dstWidth);
    m_outputDescription->getVideoDescription()->setHeight(dstHeight);
    return PLUGIN_OK;
}

void ResizeFilter::getOutputStreamDescription(OutputStreamDescription* description)
{
    if (m_outputDescription && description)
        m_outputDescription->copyTo(description);
}

bool ResizeFilter::readFrame(PACKETTYPE& type, unsigned char*& data, unsigned int& size, uint64_t& time,
                             uint64_t& duration, void*& context, bool& flag)
{
    for (;;) {
        SamplePacket* packet = popPacket();
        if (!packet)
            return false;
        // These values are copied out first because the sample may be released below, before the
        // method returns.
        type = packet->getType();
        time = packet->getTime();
        duration = packet->getDuration();
        flag = packet->getFlag();
        if (type == VIDEO) {
            const uint64_t needed = sourceFrameBytes();
            // copyCentred trusts the configured source size and would read past the end of a
            // shorter sample. A needed size of 0 means that the sample is not converted, so its
            // length does not matter.
            if (needed > 0 && packet->getSize() < needed) {
                logWarn(L"ResizeFilter::readFrame : sample of %u bytes is shorter than a %ux%u frame (%llu bytes), "
                        L"dropped",
                        packet->getSize(), m_srcWidth, m_srcHeight, static_cast<unsigned long long>(needed));
                packet->release();
                continue;
            }
            uint32_t converted = 0;
            unsigned char* frame = nullptr;
            try {
                frame = convert(packet->getData(), converted);
            } catch (const std::bad_alloc&) {
                logWarn(L"ResizeFilter::readFrame : no memory for a %ux%u frame, sample dropped", m_dstWidth,
                        m_dstHeight);
                packet->release();
                continue;
            }
            if (frame) {
                // The converted frame is a copy of its own, so the sample can go now. The null
                // context makes freeFrame use delete[] on the data.
                packet->release();
                data = frame;
                size = converted;
                context = nullptr;
                return true;
            }
        }
        // Audio and unconverted video are handed out without copying. data points into the sample,
        // whose reference is held until freeFrame gets it back as context.
        context = packet;
        data = packet->getData();
        size = packet->getSize();
        return true;
    }
}

uint64_t ResizeFilter::sourceFrameBytes() const
{
    if (m_srcWidth == m_dstWidth && m_srcHeight == m_dstHeight)
        return 0;
    return frameBytes(m_pixelFormat, m_srcWidth, m_srcHeight);
}

// Lays the picture over a copy of the blank frame, so whatever the copy does not cover stays
// black. Null means "pass the sample on" and is no error; a failed allocation leaves as
// std::bad_alloc, which readFrame catches.
unsigned char* ResizeFilter::convert(const unsigned char* source, uint32_t& size)
{
    if (m_srcWidth == m_dstWidth && m_srcHeight == m_dstHeight)
        return nullptr;
    const uint64_t bytes = frameBytes(m_pixelFormat, m_dstWidth, m_dstHeight);
    if (bytes == 0)
        return nullptr;
    size = static_cast<uint32_t>(bytes);
    const uint64_t lumaBytes = uint64_t{m_dstWidth} * m_dstHeight;
    if (!m_blankFrame || m_blankFrameSize != size) {
        // Both members are cleared before the allocation: if it throws, the next call finds no
        // blank frame and builds it again.
        m_blankFrame.reset();
        m_blankFrameSize = 0;
        std::unique_ptr<unsigned char[]> blank(new unsigned char[size]);
        switch (m_pixelFormat) {
        case PIXEL_YUV420P:
            std::memset(blank.get(), 0, lumaBytes);
            // Chroma is centred on 128, so only that value gives grey or black; zeros would tint
            // the bars.
            std::memset(blank.get() + lumaBytes, 128, size - lumaBytes);
            break;
        case PIXEL_YUV422:
            // In this packed layout the even bytes are luma and the odd ones chroma, hence the
            // pairs 0x00, 0x80.
            for (uint32_t i = 0; i + 1 < size; i += 2) {
                blank[i] = 0x00;
                blank[i + 1] = 0x80;
            }
            break;
        default:
            std::memset(blank.get(), 0, size);
        }
        m_blankFrame = std::move(blank);
        m_blankFrameSize = size;
    }
    std::unique_ptr<unsigned char[]> out(new unsigned char[size]);
    std::memcpy(out.get(), m_blankFrame.get(), size);

    int64_t dx = halfDifference(m_srcWidth, m_dstWidth);
    const int64_t dy = halfDifference(m_srcHeight, m_dstHeight);
    switch (m_pixelFormat) {
    case PIXEL_RGB24:
    case PIXEL_BGR24:
        copyCentred(source, m_srcWidth, m_srcHeight, {out.get(), m_dstWidth, m_dstHeight}, 3, dx, dy);
        break;
    case PIXEL_RGB32:
    case PIXEL_BGR32:
        copyCentred(source, m_srcWidth, m_srcHeight, {out.get(), m_dstWidth, m_dstHeight}, 4, dx, dy);
        break;
    case PIXEL_YUV420P: {
        copyCentred(source, m_srcWidth, m_srcHeight, {out.get(), m_dstWidth, m_dstHeight}, 1, dx, dy);
        const uint64_t srcLuma = uint64_t{m_srcWidth} * m_srcHeight;
        const uint64_t srcChroma = uint64_t{m_srcWidth / 2} * (m_srcHeight / 2);
        const uint64_t dstChroma = uint64_t{m_dstWidth / 2} * (m_dstHeight / 2);
        // The two chroma planes follow the luma directly, each a quarter of its size. For a
        // 640x480 source they start at bytes 307200 and 384000. Offsets are halved along with the
        // plane sizes.
        for (int plane = 0; plane < 2; ++plane)
            copyCentred(source + srcLuma + plane * srcChroma, m_srcWidth / 2, m_srcHeight / 2,
                        {out.get() + lumaBytes + plane * dstChroma, m_dstWidth / 2, m_dstHeight / 2}, 1, dx / 2,
                        dy / 2);
        break;
    }
    // From 1286 to 1280 pixels dx is 3 and becomes 2, so copying starts on the first pixel of a
    // pair. Starting on the second would swap the two chroma components across the row.
    case PIXEL_YUV422:
        // Pixel pairs share their chroma: an odd offset moves one step toward zero.
        if (dx % 2 != 0)
            dx += dx > 0 ? -1 : 1;
        copyCentred(source, m_srcWidth, m_srcHeight, {out.get(), m_dstWidth, m_dstHeight}, 2, dx, dy);
        break;
    default:
        return nullptr;
    }
    // Ownership passes to the caller; on the way out through default the smart pointer frees the
    // buffer instead.
    return out.release();
}

void ResizeFilter::freeFrame(unsigned char* data, void* context)
{
    if (context)
        static_cast<SamplePacket*>(context)->release();
    else
        delete[] data;
}

bool ResizeFilter::close()
{
    stop();
    m_outputDescription.reset();
    return true;
}

bool ResizeFilter::start()
{
    m_stopFlag.reset();
    return true;
}

bool ResizeFilter::stop()
{
    // Two wake-ups are needed: the signal reaches a writer waiting in pushPacket, the broadcast a
    // reader waiting in popPacket.
    m_stopFlag.signal();
    PScopedLock lock(m_queue);
    m_queue.broadcast();
    return true;
}

void ResizeFilter::write(SamplePacket* packet)
{
    if (packet)
        pushPacket(packet);
}

void ResizeFilter::pushPacket(SamplePacket* packet)
{
    // Locks only for the count. Holding the lock through the wait below would keep the reader from
    // taking samples, and the queue would never shrink.
    auto queued = [this] {
        PScopedLock lock(m_queue);
        return m_queue.size();
    };
    // Waiting starts and ends at different counts: a writer that finds 11 samples waits until 5
    // are left, then several writes pass without waiting. The stop flag is consulted only inside
    // this wait.
    if (queued() > kThrottleAbove) {
        while (queued() > kResumeAt) {
            if (m_stopFlag.waitFor(5)) {
                packet->release();
                return;
            }
        }
    }
    PScopedLock lock(m_queue);
    // Readers wait only while the queue is empty, so only the push that ends this state has to
    // wake them.
    const bool wasEmpty = m_queue.empty();
    m_queue.push_back(packet);
    if (wasEmpty)
        m_queue.broadcast();
}

SamplePacket* ResizeFilter::popPacket()
{
    PScopedLock lock(m_queue);
    // stop sets its flag before it takes the queue's lock to wake us, so a
    // reader that finds the flag clear here is sure to be woken.
    while (m_queue.empty() && !m_stopFlag.isSet())
        m_queue.waitCondition();
    // Checked after the wait and without regard to the flag: after a stop the remaining samples
    // are still handed out one by one, and null comes only once they are gone.
    if (m_queue.empty())
        return nullptr;
    SamplePacket* packet = m_queue.front();
    m_queue.pop_front();
    return packet;
}

} // namespace kiv::streamer
