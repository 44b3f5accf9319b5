#pragma once
// The FFmpeg input plug-in: opens a local file or a network medium through
// the decoder core and delivers its frames. HTTP progressive downloads are
// read through the foundation's stream client, FFmpeg pulling the bytes
// through the read and seek callbacks below.
#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/ConnectionEvent.h"
#include "kiv/foundation/PMutex.h"
#include "kiv/foundation/PReadWriteLock.h"
#include "kiv/streamer/InputPluginBase.h"
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace kiv {
class HTTPClient;
}

namespace kiv::codecplugins {

class FFMpegDecoderCore;

class FFMpegInput : public streamer::InputPluginBase {
public:
    FFMpegInput();
    ~FFMpegInput() override;
    FFMpegInput(const FFMpegInput&) = delete;
    FFMpegInput& operator=(const FFMpegInput&) = delete;

    void getOutputStreamDescription(streamer::OutputStreamDescription* description) override;
    bool readFrame(streamer::PACKETTYPE& type, unsigned char*& data, unsigned int& size, uint64_t& time,
                   uint64_t& duration, void*& context, bool& keyFrame) override;
    void freeFrame(unsigned char* data, void* context) override;
    bool open(const streamer::MediumDescription* medium, streamer::Error* error) override;
    bool updateMedium(const streamer::MediumDescription* medium, streamer::Error* error) override;
    bool close() override;
    bool start() override;
    bool stop() override;
    streamer::PluginErrorCodes getPosition(uint64_t& position) override;
    streamer::PluginErrorCodes setTimePosition(uint64_t time) override;
    streamer::PluginErrorCodes resetPosition(uint64_t time) override;
    void getMediumDescription(streamer::MediumDescription* description) override;
    void getInputStreamDescription(streamer::OutputStreamDescription* description) override;
    bool skipAudioDecoding() override;
    bool skipVideoDecoding() override;
    bool setVideoDecodingMode(streamer::DecodingMode::DecodingMode mode) override;
    bool getInputBufferStatus(unsigned& a, unsigned& b, unsigned& c, unsigned& d) override;
    void setInputEventCallback(streamer::InputEventCallback callback, void* user) override;
    /// A duration above 0 is known.
    virtual bool isSeekable();

    /// http(s) with one of the extensions read as a progressive download.
    static bool isProgressiveDownloadSupported(std::string protocol, std::string extension);
    static bool isMMSHSupported(std::string protocol, std::string extension);
    /// FFmpeg's input format name for a file extension.
    static const char* getFFMpegFormatFromExtension(const char* extension);

    void connectionEventCallback(ConnectionEvent::ConnectionEvent event);
    /// FFmpeg's read callback: bytes read, AVERROR_EOF at the end, -1 when stopped.
    int HTTPReadCallback(uint8_t* buffer, int size);
    int64_t HTTPSeekCallback(int64_t offset, int whence);

    static void _connectionEventCallback(ConnectionEvent::ConnectionEvent event, void* opaque);
    static int _HTTPReadCallback(void* opaque, uint8_t* buffer, int size);
    static int64_t _HTTPSeekCallback(void* opaque, int64_t offset, int whence);

    /// The log shared by every instance while one holds it.
    static std::weak_ptr<CBBLog> s_logger;

private:
    void attachLogger();
    /// Frees core and client outside the writer lock: their threads may be
    /// waiting for the reader lock in a callback.
    void dropCoreAndClient();

    std::atomic<bool> m_running{false};
    std::wstring m_url;
    FFMpegDecoderCore* m_core{nullptr};
    std::shared_ptr<CBBLog> m_logger;
    std::atomic<uint64_t> m_lastTimestampLogTick{0};
    PReadWriteLock m_stateLock;
    HTTPClient* m_httpClient{nullptr};
    std::atomic<int64_t> m_pendingSeekMs{-1};
    PMutex m_readMutex{false};
    std::atomic<bool> m_skipAudio{false};
    std::atomic<bool> m_skipVideo{false};
    std::atomic<streamer::InputEventCallback> m_eventCallback{nullptr};
    std::atomic<void*> m_eventUser{nullptr};
};

} // namespace kiv::codecplugins
