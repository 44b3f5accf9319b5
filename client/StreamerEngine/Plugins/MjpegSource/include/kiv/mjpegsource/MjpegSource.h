#pragma once
// The motion-JPEG camera input: an HTTP multipart answer whose parts are
// single JPEG pictures becomes video packets holding those bytes unchanged.
// Only the first picture is decoded, for its size. Live only: no seeking,
// pausing or position. The body arrives on the HTTP client's thread through
// its data callback and waits in a queue of 100 frames for readFrame.

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/PMutex.h"
#include "kiv/foundation/PacketQueue.h"
#include "kiv/mjpegsource/MultipartParser.h"
#include "kiv/streamer/InputPluginBase.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace kiv {
class HTTPClient;
}

namespace kiv::mjpegsource {

class MjpegSource : public streamer::InputPluginBase {
public:
    static constexpr uint32_t kQueuedFrames = 100;
    static constexpr uint64_t kDefaultFrameDuration = 100000;
    /// measureMs: how long open counts the frames that arrive.
    explicit MjpegSource(int measureMs = 5000);
    ~MjpegSource() override;
    MjpegSource(const MjpegSource&) = delete;
    MjpegSource& operator=(const MjpegSource&) = delete;

    void getOutputStreamDescription(streamer::OutputStreamDescription* description) override;
    bool readFrame(streamer::PACKETTYPE& type, unsigned char*& data, unsigned int& size, uint64_t& time,
                   uint64_t& duration, void*& context, bool& flag) override;
    void freeFrame(unsigned char* data, void* context) override;
    bool open(const streamer::MediumDescription* medium, streamer::Error* error) override;
    bool close() override;
    bool start() override;
    bool stop() override;
    void getMediumDescription(streamer::MediumDescription* description) override;
    void getInputStreamDescription(streamer::OutputStreamDescription* description) override;

    uint64_t frameDuration() const { return m_frameDuration; }
    uint32_t bitrate() const { return m_bitrate; }

private:
    /// One chunk of body bytes on the client's thread: its size, or -1 to end the request.
    int64_t dataReadyCallback(uint8_t* data, uint64_t size);
    /// One complete part: a frame in the queue.
    bool deliverPart(const uint8_t* body, size_t size);
    double framesPerSecond() const;
    void releaseClient();

    std::atomic<bool> m_running{false};
    HTTPClient* m_client{nullptr};
    std::wstring m_url;
    std::string m_codec;
    uint32_t m_width{640};
    uint32_t m_height{480};
    uint32_t m_bitrate{0};
    /// Serialises the callback's work on the carry with stop and close.
    PMutex m_carryLock{false};
    MultipartParser m_parser;
    /// Set (under the carry lock) while open parses the early bytes.
    bool m_deliverWithoutWaiting{false};
    streamer::PacketQueue m_queue{kQueuedFrames, 0};
    std::atomic<uint64_t> m_frameDuration{kDefaultFrameDuration};
    uint64_t m_frameCounter{0};
    const int m_measureMs;
    std::shared_ptr<CBBLog> m_logger;
};

} // namespace kiv::mjpegsource
