#pragma once
// The demuxer transcoder: container bytes (a transport stream) written in
// by upstream are pulled by FFmpeg through a read callback, demultiplexed
// and decoded by the decoder core. The core is opened on a thread of its
// own, since opening reads bytes that upstream is still writing.
#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/PCondMutex.h"
#include "kiv/foundation/PReadWriteLock.h"
#include "kiv/foundation/PacketQueue.h"
#include "kiv/streamer/TranscoderPluginInterface.h"
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

namespace kiv::codecplugins {

class FFMpegDecoderCore;

class FFMpegDemuxer : public streamer::TranscoderPluginInterface {
public:
    FFMpegDemuxer();
    ~FFMpegDemuxer() override;
    FFMpegDemuxer(const FFMpegDemuxer&) = delete;
    FFMpegDemuxer& operator=(const FFMpegDemuxer&) = delete;

    streamer::PluginErrorCodes init(const streamer::MediumDescription* medium,
                                    const streamer::InputStreamDescription* input,
                                    const streamer::RequestedStreamDescription* requested,
                                    const streamer::MapGeneric* options) override;
    /// Waits until the core is open (or failed, or the demuxer stopped).
    void getOutputStreamDescription(streamer::OutputStreamDescription* description) override;
    bool readFrame(streamer::PACKETTYPE& type, unsigned char*& data, unsigned int& size, uint64_t& time,
                   uint64_t& duration, void*& context, bool& keyFrame) override;
    void freeFrame(unsigned char* data, void* context) override;
    bool close() override;
    bool start() override;
    bool stop() override;
    /// Container bytes; an END packet ends the byte stream (readFrame then
    /// reports END once the frames before it are out).
    void write(streamer::SamplePacket* packet) override;
    /// Upstream repositions the byte stream; nothing to do here.
    void resetPosition(uint64_t) override {}

    /// FFmpeg's read callback: bytes copied, AVERROR_EOF once the queue is
    /// aborted or an END packet was written and nothing was copied.
    int demuxerReadCallback(uint8_t* buffer, int size);
    static int _demuxerReadCallback(void* opaque, uint8_t* buffer, int size);
    int initDemuxerThread(void*);

private:
    /// Aborts everything the opening thread or a reader may wait on, joins
    /// the thread, then frees the core and the partly read packet.
    void shutDown();

    FFMpegDecoderCore* m_core{nullptr};
    std::string m_url;
    std::string m_format;
    streamer::PacketQueue m_inputQueue{5, 0};
    std::shared_ptr<CBBLog> m_logger;
    PCondMutex m_initDone{false};
    std::atomic<bool> m_stopped{false};
    /// Touched only inside the read callback, i.e. under the core's lock.
    streamer::SamplePacket* m_pendingPacket{nullptr};
    int m_pendingOffset{0};
    /// An END packet was read: the byte stream is over.
    std::atomic<bool> m_endOfData{false};
    std::thread m_initThread;
    /// Readers use the core; only shutDown deletes it.
    PReadWriteLock m_coreLock;
};

} // namespace kiv::codecplugins
