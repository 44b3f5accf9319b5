// The decoder transcoder: packets from the queue through the core's
// transcoder-input form, with the audio hold-back.
#include "kiv/codecplugins/FFMpegDecoder.h"

#include "kiv/codecplugins/FFMpegDecoderCore.h"
#include "kiv/foundation/ScopedLocks.h"
#include "kiv/streamer/Descriptions.h"

namespace kiv::codecplugins {

using namespace kiv::streamer;

FFMpegDecoder::FFMpegDecoder() = default;

FFMpegDecoder::~FFMpegDecoder()
{
    m_inputQueue.abort();
    {
        PScopedLock guard(m_lock);
        delete m_core;
        m_core = nullptr;
    }
    m_logger.reset();
}

PluginErrorCodes FFMpegDecoder::init(const MediumDescription*, const InputStreamDescription* input,
                                     const RequestedStreamDescription* requested, const MapGeneric*)
{
    m_logger = std::make_shared<CBBLog>(L"FFMpegDecoder.log", false, 0x80000);
    setModuleLogger(m_logger);
    PScopedLock guard(m_lock);
    delete m_core;
    m_core = new FFMpegDecoderCore();
    m_videoStarted = false;
    if (!input || !m_core->init(const_cast<InputStreamDescription*>(input),
                                const_cast<RequestedStreamDescription*>(requested))) {
        delete m_core;
        m_core = nullptr;
        m_hasCore = false;
        return PLUGIN_NOT_AVAILABLE;
    }
    m_hasCore = true;
    return PLUGIN_OK;
}

void FFMpegDecoder::getOutputStreamDescription(OutputStreamDescription* description)
{
    PScopedLock guard(m_lock);
    if (!m_core || !description)
        return;
    m_core->getOutputStreamDescription(description);
    m_waitForVideo = description->hasVideo();
}

void FFMpegDecoder::write(SamplePacket* packet)
{
    if (packet)
        m_inputQueue.addPacket(packet);
}

bool FFMpegDecoder::readFrame(PACKETTYPE& type, unsigned char*& data, unsigned int& size, uint64_t& time,
                              uint64_t& duration, void*& context, bool& keyFrame)
{
    // The first wait is outside the lock, so a waiting reader never blocks
    // the control thread.
    const bool hadCore = m_hasCore;
    SamplePacket* packet = m_inputQueue.getPacket(true);
    PScopedLock guard(m_lock);
    if (!hadCore) {
        if (packet)
            packet->release();
        return false;
    }
    // A wait that stop ended is the end, also when stop has already taken
    // the core.
    if (!packet || packet->getType() == END) {
        if (packet)
            packet->release();
        type = END;
        return true;
    }
    if (!m_core) {
        packet->release();
        return false;
    }
    if (packet->getType() != AUDIO && packet->getType() != VIDEO) {
        packet->release();
        return false;
    }
    for (;;) {
        time = packet->getTime();
        duration = packet->getDuration();
        const bool produced = m_core->decodeSamplePacket(packet, type, data, size, time, duration, context, keyFrame);
        if (produced) {
            const bool holdBack = m_waitForVideo && !m_core->isRescaleOnly();
            if (!holdBack)
                return true;
            if (type == VIDEO)
                m_videoStarted = true;
            if (type != AUDIO || m_videoStarted)
                return true;
            freeFrame(data, context); // audio before the first picture
            data = nullptr;
            context = nullptr;
        }
        for (;;) {
            packet = m_inputQueue.getPacket(true);
            if (!packet)
                return false;
            if (packet->getType() == END) {
                packet->release();
                type = END;
                return true;
            }
            if (packet->getType() == AUDIO || packet->getType() == VIDEO)
                break;
            packet->release();
        }
    }
}

void FFMpegDecoder::freeFrame(unsigned char* data, void* context)
{
    if (context)
        static_cast<SamplePacket*>(context)->release();
    else
        delete[] data;
}

bool FFMpegDecoder::start()
{
    PScopedLock guard(m_lock);
    m_inputQueue.resetAbort();
    return true;
}

bool FFMpegDecoder::stop()
{
    // Before the lock: a reader waiting for its next packet holds it.
    m_inputQueue.abort();
    PScopedLock guard(m_lock);
    if (m_core) {
        m_core->close();
        delete m_core;
        m_core = nullptr;
    }
    m_hasCore = false;
    return true;
}

bool FFMpegDecoder::close()
{
    // Not under the lock: a reader waiting for its next packet holds it
    // until stop has aborted the queue.
    return stop();
}

} // namespace kiv::codecplugins
