#include "kiv/tunercapture/CaptureSampleQueue.h"

#include "kiv/foundation/CBBLog.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>

using kiv::streamer::PACKETTYPE;
using kiv::streamer::SimpleSamplePacket;

namespace {

/// One budget of lines for every full-queue message of the module: a stalled
/// reader would otherwise write one per sample.
std::atomic<int> g_fullQueueLines{0};
bool fullQueueLineLeft() { return g_fullQueueLines.fetch_add(1) < 100; }

} // namespace

CaptureSampleQueue::CaptureSampleQueue(const wchar_t* owner, NegativeStarts negativeStarts)
    : m_owner(owner), m_negativeStarts(negativeStarts)
{
}

CaptureSampleQueue::~CaptureSampleQueue()
{
    std::lock_guard<PMutex> hold(m_queue);
    clearLocked();
}

void CaptureSampleQueue::add(const std::vector<uint8_t>& data, int64_t length, const int64_t* start,
                             const int64_t* end, bool syncPoint, int32_t streamId, bool raw)
{
    std::lock_guard<PMutex> hold(m_queue);
    // The log lines below are read by whoever follows a stalled stream in
    // the module's log: their texts stay as they are.
    if (m_queue.size() > kRawLimit) {
        if (raw) {
            if (fullQueueLineLeft())
                logInfo(L"packet list full dropping packets");
            return;
        }
        if (fullQueueLineLeft())
            logInfo(L"big packet list size %d", static_cast<int>(m_queue.size()));
    }
    const int64_t startTime = start ? *start : 0;
    const int64_t endTime = end ? *end : startTime;
    if (startTime < 0 && m_negativeStarts == NegativeStarts::Drop) {
        logDebug(L"StartTime < 0, dropping packet");
        return;
    }
    if (streamId != kiv::streamer::AUDIO && streamId != kiv::streamer::VIDEO) {
        logDebug(L"unexpected sample type ");
        return;
    }
    const std::size_t size = std::min<std::size_t>(data.size(), length > 0 ? static_cast<std::size_t>(length) : 0);
    if (size == 0)
        return;
    if (!raw) {
        // A reader slower than live must not take all memory: the oldest go first.
        bool logged = false;
        while (!m_queue.empty() && m_bytes + size > kCompressedBytes) {
            if (!logged && fullQueueLineLeft())
                logInfo(L"packet list over %u bytes dropping oldest packets", static_cast<unsigned>(kCompressedBytes));
            logged = true;
            dropOldestLocked();
        }
    }
    unsigned char* bytes = new (std::nothrow) unsigned char[size];
    SimpleSamplePacket* packet = bytes ? new (std::nothrow) SimpleSamplePacket() : nullptr;
    if (!packet) {
        logWarn(L"%ls::sampleCallBack can't create SamplePacket()", m_owner);
        delete[] bytes;
        return;
    }
    std::memcpy(bytes, data.data(), size);
    packet->set(static_cast<PACKETTYPE>(streamId), bytes, static_cast<uint32_t>(size),
                static_cast<uint64_t>(startTime / 10), static_cast<uint64_t>((endTime - startTime) / 10), syncPoint);
    pushLocked(packet);
}

bool CaptureSampleQueue::read(const std::atomic<bool>& running, PACKETTYPE& type, unsigned char*& data,
                              unsigned int& size, uint64_t& time, uint64_t& duration, void*& context, bool& flag)
{
    std::lock_guard<PMutex> hold(m_queue);
    // A wake-up that brings no packet (a spurious one, or the restart of a
    // graph after a change of resolution) is no end of stream: an empty
    // answer here would end the engine's stream.
    while (m_queue.empty() && running)
        m_queue.waitCondition();
    if (!running) {
        // The module's log has always said so in these words.
        logDebug(L"read frame waked up");
        type = static_cast<PACKETTYPE>(-1);
        data = nullptr;
        size = 0;
        time = duration = 0;
        context = nullptr;
        flag = false;
        return true;
    }
    SimpleSamplePacket* packet = m_queue.front();
    m_queue.pop_front();
    m_bytes -= packet->getSize();
    type = packet->getType();
    data = packet->getData();
    size = packet->getSize();
    time = packet->getTime();
    duration = packet->getDuration();
    flag = packet->getFlag();
    context = packet;
    return true;
}

void CaptureSampleQueue::release(void* context)
{
    if (context)
        static_cast<SimpleSamplePacket*>(context)->release();
}

std::size_t CaptureSampleQueue::clear()
{
    std::lock_guard<PMutex> hold(m_queue);
    const std::size_t dropped = m_queue.size();
    clearLocked();
    return dropped;
}

bool CaptureSampleQueue::markStreamChanged()
{
    SimpleSamplePacket* changed = new (std::nothrow) SimpleSamplePacket();
    if (!changed)
        return false;
    changed->set(kiv::streamer::STREAM_CHANGED, nullptr, 0, 0, 0, false);
    std::lock_guard<PMutex> hold(m_queue);
    pushLocked(changed);
    return true;
}

void CaptureSampleQueue::stopReader(std::atomic<bool>& running)
{
    std::lock_guard<PMutex> hold(m_queue);
    running = false;
    m_queue.broadcast();
}

void CaptureSampleQueue::wake()
{
    std::lock_guard<PMutex> hold(m_queue);
    m_queue.broadcast();
}

std::size_t CaptureSampleQueue::packets()
{
    std::lock_guard<PMutex> hold(m_queue);
    return m_queue.size();
}

std::size_t CaptureSampleQueue::bytes()
{
    std::lock_guard<PMutex> hold(m_queue);
    return m_bytes;
}

void CaptureSampleQueue::pushLocked(SimpleSamplePacket* packet)
{
    const bool wasEmpty = m_queue.empty();
    m_queue.push_back(packet);
    m_bytes += packet->getSize();
    if (wasEmpty)
        m_queue.broadcast();
}

void CaptureSampleQueue::dropOldestLocked()
{
    bool first = true;
    while (!m_queue.empty() && (first || !m_queue.front()->getFlag())) {
        SimpleSamplePacket* packet = m_queue.front();
        m_queue.pop_front();
        m_bytes -= packet->getSize();
        packet->release();
        first = false;
    }
}

void CaptureSampleQueue::clearLocked()
{
    for (SimpleSamplePacket* packet : m_queue)
        if (packet)
            packet->release();
    m_queue.clear();
    m_bytes = 0;
}
