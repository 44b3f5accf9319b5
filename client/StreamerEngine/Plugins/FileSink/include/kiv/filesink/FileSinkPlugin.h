#pragma once
// The output plug-in that records a stream: the muxed bytes (type-3 packets)
// are appended to a new file. An existing path is never overwritten, and a
// recording whose writes failed is reported as failed, not as done.

#include "kiv/streamer/OutputPluginInterface.h"

#include <memory>
#include <string>

class CBBLog;

namespace kiv::filesink {

class FileSinkPlugin : public kiv::streamer::OutputPluginInterface {
public:
    /// Creates the log "FileSink.log" and makes it the module's logger.
    FileSinkPlugin();
    /// Closes the file.
    ~FileSinkPlugin() override;
    // The file descriptor is owned: a copy would write and close it twice.
    FileSinkPlugin(const FileSinkPlugin&) = delete;
    FileSinkPlugin& operator=(const FileSinkPlugin&) = delete;

    /// Appends a type-3 packet's bytes; releases every packet.
    void write(kiv::streamer::SamplePacket* packet) override;
    /// A seek of the engine does not move the file.
    void resetPosition(uint64_t) override {}
    /// The requested description's text is the destination (UTF-8, absolute).
    /// 0 when the new file is open; 2 without a usable destination or when it
    /// cannot be created; -1 when something already exists at the path (a
    /// symbolic link included), which stays untouched.
    kiv::streamer::PluginErrorCodes init(int streamId, kiv::streamer::StreamerEngine* engine,
                                         const kiv::streamer::MediumDescription* medium,
                                         const kiv::streamer::InputStreamDescription* input,
                                         const kiv::streamer::RequestedStreamDescription* requested,
                                         const kiv::streamer::MapGeneric* options) override;
    /// Closes the file; false when a write or the close failed.
    bool close() override;
    /// Whether a file is open.
    bool start() override;
    /// False once a write has failed.
    bool stop() override;
    bool abort() override { return true; }
    int getPort() override { return 0; }

private:
    void closeFile();

    int m_fd{-1};
    bool m_failed{false};
    std::string m_path;
    std::shared_ptr<CBBLog> m_logger;
};

} // namespace kiv::filesink
