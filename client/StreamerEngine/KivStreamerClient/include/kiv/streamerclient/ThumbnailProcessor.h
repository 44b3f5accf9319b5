#pragma once
// The frame grabber of a thumbnail: the stream decoder's output while one
// picture of a video is taken. It keeps the latest decoded picture, converted
// to 24-bit BGR rows from the bottom up, and signals once a picture at or
// after the wanted position has arrived, or the stream has ended.

#include "kiv/streamer/OutputStream.h"
#include "kiv/streamer/StreamDescription.h"

#include "kiv/foundation/PCondMutex.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

namespace kiv::streamerclient {

class ThumbnailProcessor : public kiv::streamer::OutputStream {
public:
    static constexpr std::size_t kHeaderSize = 40;

    /// wantedMs 0 takes the first picture.
    explicit ThumbnailProcessor(uint32_t wantedMs);
    ~ThumbnailProcessor() override = default;
    ThumbnailProcessor(const ThumbnailProcessor&) = delete;
    ThumbnailProcessor& operator=(const ThumbnailProcessor&) = delete;

    /// 0, or 2 when the video's pixel format cannot be converted.
    int open(kiv::streamer::InputStreamDescription* description);
    void write(kiv::streamer::SamplePacket* packet) override;
    void resetPosition(uint64_t) override {}
    /// Waits for another picture (a live source after its start-up wait).
    void rearm();
    /// Waits up to ms for the picture or the end; true when either came.
    bool waitFor(int ms) { return m_frameReady.waitFor(ms); }
    bool endSeen() const { return m_endSeen; }

    /// The kept picture; read once the decoder has stopped.
    std::vector<uint8_t> picture() const;
    /// The 40-byte little-endian header of the kept picture.
    std::array<uint8_t, kHeaderSize> header(int width, int height) const;

    /// Converts one picture of the opened format into the kept one; a packet
    /// too small for the picture is dropped with a WARN and changes nothing.
    bool convertFrame(const uint8_t* data, uint32_t size);

    static int bitsPerPixel(int pixelFormat);
    /// Studio-range BT.601 in integers; out is B, G, R.
    static void yuvToRgb(int y, int u, int v, uint8_t* bgr);

private:
    int m_sourceFormat{0};
    int m_pictureFormat{0};
    int m_width{0};
    int m_height{0};
    int m_flip{0};
    mutable std::mutex m_pictureLock;
    std::vector<uint8_t> m_picture;
    PCondMutex m_frameReady;
    std::atomic<bool> m_endSeen{false};
    uint32_t m_wantedPosition;
};

} // namespace kiv::streamerclient
