#include "kiv/webpagesource/WebAudioCaptureWin.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/ScopedLocks.h"
#include "kiv/foundation/SimpleSamplePacket.h"
#include "kiv/platform/Tick.h"

#include <cstring>
#include <mutex>
#include <stdexcept>

using kiv::platform::GetTickCount;
using kiv::streamer::AUDIO;
using kiv::streamer::SimpleSamplePacket;

namespace kiv::webpagesource {

namespace {

constexpr int64_t kBytesPerSecond = WebAudioCaptureWin::kBitRate / 8;

std::mutex g_instanceLock;
WebAudioCaptureWin* g_instance = nullptr;

} // namespace

WebAudioCaptureWin::WebAudioCaptureWin(kiv::streamer::InterleavedPacketQueue* queue) : m_queue(queue)
{
    std::lock_guard<std::mutex> guard(g_instanceLock);
    if (g_instance)
        throw std::logic_error("WebAudioCaptureWin instance already created");
    g_instance = this;
}

WebAudioCaptureWin::~WebAudioCaptureWin()
{
    stop();
    std::lock_guard<std::mutex> guard(g_instanceLock);
    if (g_instance == this)
        g_instance = nullptr;
}

WebAudioCaptureWin* WebAudioCaptureWin::getInstance()
{
    std::lock_guard<std::mutex> guard(g_instanceLock);
    if (!g_instance)
        throw std::logic_error("WebAudioCaptureWin should have been created");
    return g_instance;
}

bool WebAudioCaptureWin::init()
{
    return true;
}

void WebAudioCaptureWin::fillOutputStreamDescription(kiv::streamer::OutputStreamDescription* description)
{
    kiv::streamer::AudioPacketDescription* audio = description ? description->getAudioDescription() : nullptr;
    if (!audio)
        return;
    audio->setCodec("raw");
    audio->setSampleRate(kSampleRate);
    audio->setChannels(kChannels);
    audio->setBitsPerSample(kBitsPerSample);
    audio->setBitrate(static_cast<int>(kBitRate));
    audio->setNumber(32);
    audio->setFlagA(false);
    audio->setFlagB(false);
}

bool WebAudioCaptureWin::start(uint32_t startTick)
{
    m_lastTime = 0;
    m_startTick = startTick;
    {
        // Each start is a new track from time 0, on the picture's clock.
        PScopedLock guard(m_receivingLock);
        m_packetCounter = 0;
    }
    m_stop.reset();
    if (!m_receiving)
        startSilenceThread();
    return true;
}

void WebAudioCaptureWin::stop()
{
    m_receiving = false;
    m_stop.signal();
    std::unique_ptr<PThread> thread;
    {
        PScopedLock guard(m_threadLock);
        thread = std::move(m_silenceThread);
    }
    if (thread)
        thread->join();
}

uint64_t WebAudioCaptureWin::nextTime(int64_t size)
{
    PScopedLock guard(m_receivingLock);
    const uint64_t time = m_packetCounter * static_cast<uint64_t>(size) * 1000000 / kBytesPerSecond;
    ++m_packetCounter;
    return time;
}

void WebAudioCaptureWin::ReceiveBuffer(const unsigned char* data, int size)
{
    if (m_stop.isSet() || !data || size <= 0)
        return;
    if (!m_receiving && isDebugLogEnabled())
        logDebug(L"Audio received %dB", size);
    if (size != kPacketSize && isWarnLogEnabled())
        logWarn(L"WebAudioCaptureWin::ReceiveBuffer received %d, expected %d", size, static_cast<int>(kPacketSize));
    m_receiving = true;
    auto* bytes = new unsigned char[size];
    std::memcpy(bytes, data, static_cast<size_t>(size));
    const uint64_t time = nextTime(size);
    auto* packet = new SimpleSamplePacket();
    packet->set(AUDIO, bytes, static_cast<uint32_t>(size), time, static_cast<uint64_t>(size) * 1000000 / kBytesPerSecond,
                false);
    const bool room = m_queue->getMaxBytes() == 0 ? m_queue->size() < static_cast<int>(m_queue->getMaxPackets())
                                                  : m_queue->getTotalBytes() < m_queue->getMaxBytes();
    if (!room) {
        logWarn(L"WebAudioCaptureWin::ReceiveBuffer queue full!");
        packet->release();
        return;
    }
    if (m_queue->addPacket(packet))
        m_lastTime = time;
}

void WebAudioCaptureWin::restartSilence()
{
    PScopedLock guard(m_threadLock);
    m_receiving = false;
    if (m_stop.isSet() || m_silenceRunning)
        return;
    startSilenceThreadLocked();
}

void WebAudioCaptureWin::startSilenceThread()
{
    PScopedLock guard(m_threadLock);
    if (!m_silenceRunning)
        startSilenceThreadLocked();
}

void WebAudioCaptureWin::startSilenceThreadLocked()
{
    if (m_silenceThread)
        m_silenceThread->join();
    m_silenceRunning = true;
    m_silenceThread = std::make_unique<PThread>(this, &WebAudioCaptureWin::beforeCaptureThread);
}

void WebAudioCaptureWin::sendSilence()
{
    auto* bytes = new unsigned char[kPacketSize]();
    const uint64_t time = nextTime(kPacketSize);
    auto* packet = new SimpleSamplePacket();
    packet->set(AUDIO, bytes, static_cast<uint32_t>(kPacketSize), time, kPacketDuration, false);
    m_lastTime = time;
    // Waits for room like any producer, but gives up once stopped, so that
    // stop never hangs on a reader that has gone.
    while (m_queue->isFull() && !m_stop.isSet())
        m_stop.waitFor(5);
    if (m_stop.isSet()) {
        packet->release();
        return;
    }
    m_queue->addPacket(packet);
}

int WebAudioCaptureWin::beforeCaptureThread(PThreadArg)
{
    logDebug(L"beforeCaptureThread start");
    while (!m_stop.isSet()) {
        bool receiving;
        {
            PScopedLock guard(m_receivingLock);
            receiving = m_receiving;
        }
        if (receiving) {
            // Decided under the thread lock, so that a restartSilence racing
            // with this exit either keeps this thread or starts a new one.
            PScopedLock guard(m_threadLock);
            if (m_receiving)
                break;
            continue;
        }
        // A packet leaves when its time has come, not one packet early: the
        // picture's frames leave at their times on the same clock.
        uint64_t next;
        {
            PScopedLock guard(m_receivingLock);
            next = m_packetCounter * static_cast<uint64_t>(kPacketSize) * 1000000 / kBytesPerSecond;
        }
        const uint32_t due = m_startTick + static_cast<uint32_t>(next / 1000);
        const int32_t wait = static_cast<int32_t>(due - GetTickCount());
        if (wait > 0 && m_stop.waitFor(wait))
            break;
        sendSilence();
    }
    logDebug(L"beforeCaptureThread exit");
    PScopedLock guard(m_threadLock);
    m_silenceRunning = false;
    return 0;
}

} // namespace kiv::webpagesource
