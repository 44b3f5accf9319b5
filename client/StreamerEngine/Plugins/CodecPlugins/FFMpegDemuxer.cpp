// The demuxer transcoder: the byte hand-over from upstream to FFmpeg and the
// opening thread's lifetime.
#include "kiv/codecplugins/FFMpegDemuxer.h"

#include "kiv/codecplugins/FFMpegDecoderCore.h"
#include "kiv/foundation/ScopedLocks.h"
#include "kiv/streamer/Descriptions.h"
#include "kiv/streamer/MediumDescription.h"

extern "C" {
#include <libavutil/error.h>
}

#include <algorithm>
#include <cstring>

namespace kiv::codecplugins {

using namespace kiv::streamer;

FFMpegDemuxer::FFMpegDemuxer() = default;

// shutDown joins the opening thread first, because that thread works on this object through the
// captured this pointer.
FFMpegDemuxer::~FFMpegDemuxer()
{
    shutDown();
    m_logger.reset();
}

PluginErrorCodes FFMpegDemuxer::init(const MediumDescription* medium, const InputStreamDescription* input,
                                     const RequestedStreamDescription*, const MapGeneric*)
{
    m_logger = std::make_shared<CBBLog>(L"FFMpegDemuxer.log", false, 0x80000);
    setModuleLogger(m_logger);
    auto* in = const_cast<InputStreamDescription*>(input);
    if (!in || in->getType() != 1)
        return PLUGIN_NOT_AVAILABLE;
    shutDown(); // a second init starts afresh
    // shutDown left the stop flag set, the event signalled and the queue aborted. All of this is
    // re-armed before the thread starts, or its first read would find an aborted queue.
    m_stopped = false;
    m_initDone.reset();
    m_inputQueue.resetAbort();
    m_endOfData = false;
    {
        PScopedWriteLock guard(&m_coreLock);
        m_core = new FFMpegDecoderCore();
    }
    auto* description = const_cast<MediumDescription*>(medium);
    const char* url = description ? description->getUrl() : nullptr;
    // The address and format are copied into members because the thread reads them after init has
    // returned.
    m_url = url ? url : "";
    const char* format = in->getFormat();
    m_format = format ? format : "";
    // Opening pulls bytes through the read callback and so waits for write(). On its own thread it
    // lets init return and upstream begin. PLUGIN_OK therefore does not mean the stream opened: a
    // failure shows later, as false from readFrame.
    m_initThread = std::thread([this] { initDemuxerThread(nullptr); });
    return PLUGIN_OK;
}

int FFMpegDemuxer::initDemuxerThread(void*)
{
    int result = -1;
    {
        PScopedReadLock guard(&m_coreLock);
        if (m_core)
            result = m_core->initWithTransportStream(m_url.c_str(), m_format.c_str(),
                                                     &FFMpegDemuxer::_demuxerReadCallback, nullptr, this);
    }
    if (result != 0) {
        logError(L"Failed to init transport stream");
        m_stopped = true;
        m_inputQueue.abort();
    }
    // Signalled on failure too, so that waiting readers wake up. They tell the cases apart by
    // m_stopped, which is set before this.
    m_initDone.signal();
    return 0;
}

int FFMpegDemuxer::_demuxerReadCallback(void* opaque, uint8_t* buffer, int size)
{
    return static_cast<FFMpegDemuxer*>(opaque)->demuxerReadCallback(buffer, size);
}

// Fills FFmpeg's buffer from as many packets as it takes and keeps the rest of the last one. With
// a size of 4096 and packets of 3000 and 2000 bytes, it copies 3000 and 1096, and the next call
// resumes at offset 1096.
int FFMpegDemuxer::demuxerReadCallback(uint8_t* buffer, int size)
{
    if (size <= 0)
        return 0;
    int copied = 0;
    while (copied < size) {
        SamplePacket* packet = m_pendingPacket;
        int offset = m_pendingOffset;
        m_pendingPacket = nullptr;
        m_pendingOffset = 0;
        // Once END has been seen the queue is not asked again, since a blocking wait there might
        // never finish.
        if (!packet && !m_endOfData) {
            packet = m_inputQueue.getPacket(true);
            offset = 0;
        }
        if (packet && packet->getType() == END) {
            // Upstream has written its last byte.
            packet->release();
            packet = nullptr;
            m_endOfData = true;
        }
        if (!packet)
            // FFmpeg takes 0 as "try again": the end of the data is EOF, once
            // the bytes copied so far are handed over.
            return copied > 0 ? copied : AVERROR_EOF;
        const int packetSize = static_cast<int>(packet->getSize());
        const int available = std::max(0, packetSize - offset);
        const int wanted = size - copied;
        // An exact fit releases the packet here, so a pending packet has at least one unread byte.
        if (available <= wanted) {
            if (available > 0)
                std::memcpy(buffer + copied, packet->getData() + offset, static_cast<std::size_t>(available));
            copied += available;
            packet->release();
        } else {
            std::memcpy(buffer + copied, packet->getData() + offset, static_cast<std::size_t>(wanted));
            m_pendingPacket = packet;
            m_pendingOffset = offset + wanted;
            copied = size;
        }
    }
    return copied;
}

void FFMpegDemuxer::write(SamplePacket* packet)
{
    if (packet)
        m_inputQueue.addPacket(packet);
}

bool FFMpegDemuxer::readFrame(PACKETTYPE& type, unsigned char*& data, unsigned int& size, uint64_t& time,
                              uint64_t& duration, void*& context, bool& keyFrame)
{
    // The read lock is held through the wait and the decoding, so shutDown cannot take the core
    // away from under a reader.
    PScopedReadLock guard(&m_coreLock);
    if (!m_core)
        return false;
    m_initDone.wait();
    if (m_stopped)
        return false;
    if (m_core->decodeFromMedium(type, data, size, time, duration, context, keyFrame))
        return true;
    // Only a written END is reported as an END frame. A failed read without it returns false.
    if (!m_endOfData || m_stopped)
        return false;
    // The written stream is over and FFmpeg has drained it.
    type = END;
    data = nullptr;
    size = 0;
    context = nullptr;
    return true;
}

void FFMpegDemuxer::freeFrame(unsigned char* data, void*) { delete[] data; }

void FFMpegDemuxer::getOutputStreamDescription(OutputStreamDescription* description)
{
    PScopedReadLock guard(&m_coreLock);
    if (!m_core || !description)
        return;
    m_initDone.wait();
    m_core->getOutputStreamDescription(description);
}

bool FFMpegDemuxer::start()
{
    m_stopped = false;
    return true;
}

// The order matters: the flag, event and queue abort come before any lock, because the threads
// they wake hold the read lock. A repeated call finds no thread and a null core.
void FFMpegDemuxer::shutDown()
{
    m_stopped = true;
    m_initDone.signal();
    m_inputQueue.abort();
    {
        // Raises the core's interrupt flag, then waits for whoever is inside
        // FFmpeg (the opening thread or a reader) to come out.
        PScopedReadLock guard(&m_coreLock);
        if (m_core)
            m_core->close();
    }
    // Joined with no lock held, since the opening thread needs the read lock to finish.
    if (m_initThread.joinable())
        m_initThread.join();
    FFMpegDecoderCore* core = nullptr;
    {
        PScopedWriteLock guard(&m_coreLock);
        core = m_core;
        m_core = nullptr;
        // A half-read packet still belongs to the demuxer and has to be released here.
        if (m_pendingPacket)
            m_pendingPacket->release();
        m_pendingPacket = nullptr;
        m_pendingOffset = 0;
    }
    delete core;
}

bool FFMpegDemuxer::stop()
{
    shutDown();
    return true;
}

bool FFMpegDemuxer::close()
{
    shutDown();
    return true;
}

} // namespace kiv::codecplugins
