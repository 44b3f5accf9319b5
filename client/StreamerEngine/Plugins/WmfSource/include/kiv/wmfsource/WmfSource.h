#pragma once
// The Windows Media input plug-in: files (.wmv, .wma, .asf) and mmsh/http
// streams as decoded pictures and PCM, through one WindowsMediaReader per
// open. Positions are milliseconds, packet times microseconds, and the
// reader's start 100-ns units.

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/PMutex.h"
#include "kiv/streamer/InputPluginBase.h"

#include <cstdint>
#include <memory>
#include <string>

namespace kiv::wmfsource {

class WindowsMediaReader;

class WmfSource : public streamer::InputPluginBase {
public:
    WmfSource();
    ~WmfSource() override;
    WmfSource(const WmfSource&) = delete;
    WmfSource& operator=(const WmfSource&) = delete;

    void getOutputStreamDescription(streamer::OutputStreamDescription* description) override;
    bool readFrame(streamer::PACKETTYPE& type, unsigned char*& data, unsigned int& size, uint64_t& time,
                   uint64_t& duration, void*& context, bool& flag) override;
    void freeFrame(unsigned char* data, void* context) override;
    bool open(const streamer::MediumDescription* medium, streamer::Error* error) override;
    bool close() override;
    bool start() override;
    bool stop() override;
    bool pause() override;
    bool resume() override;
    streamer::PluginErrorCodes getPosition(uint64_t& position) override;
    streamer::PluginErrorCodes setTimePosition(uint64_t time) override;
    void getMediumDescription(streamer::MediumDescription* description) override;
    void getInputStreamDescription(streamer::OutputStreamDescription* description) override;
    /// Whether the opened medium can be repositioned (a regular file).
    virtual bool isSeekable();

    /// The stream format of a medium extension: the Windows Media ones and
    /// none are "asf", any other is kept lower-cased.
    static std::string formatOfExtension(const char* extension);

private:
    std::wstring m_url;
    std::string m_format;
    uint32_t m_durationMs{0};
    uint64_t m_startPosition{0};
    WindowsMediaReader* m_reader{nullptr};
    PMutex m_lock{true};
    std::shared_ptr<CBBLog> m_logger;
    bool m_started{false};
};

} // namespace kiv::wmfsource
