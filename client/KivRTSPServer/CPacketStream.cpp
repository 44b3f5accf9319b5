#include "kiv/rtsp/CPacketStream.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/ScopedLocks.h"
#include "kiv/foundation/SystemFolders.h"
#include "kiv/platform/Socket.h"
#include "kiv/platform/Text.h"
#include "kiv/rtsp/CEncReceiver.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <thread>

namespace {
constexpr int kWaitPasses = 30;
constexpr auto kWaitStep = std::chrono::milliseconds(100);
} // namespace

CPacketStream::CPacketStream() : PMutex(true) {}

CPacketStream::~CPacketStream()
{
    if (m_fileMode) {
        if (m_file >= 0)
            ::close(m_file);
        m_file = -1;
        return;
    }
    m_owner = nullptr;
    Clear();
}

int CPacketStream::AddPacket(int stream, MediaPacketPtr packet)
{
    PScopedLock hold(*this);
    std::deque<MediaPacketPtr>& queue = m_queues[stream & 1];
    if (queue.size() >= static_cast<std::size_t>(kMaxQueue)) {
        MediaPacketPtr oldest = std::move(queue.front());
        queue.pop_front();
        if (oldest) {
            m_droppedBytes += oldest->payloadLength();
            ++m_droppedCount;
        }
    }
    m_pending = std::min(m_pending + 1, kMaxQueue);
    if (packet)
        m_totalBytes += packet->payloadLength();
    queue.push_back(std::move(packet));
    return 0;
}

int CPacketStream::GetEOSTimeOut()
{
    CEncReceiver* owner = m_owner;
    if (!owner) {
        logInfo(L"CPacketStream::GetEOSTimeOut (): No receiver!! ");
        return 0;
    }
    return owner->GetEOSTimeOut();
}

int CPacketStream::GetStreamCount()
{
    CEncReceiver* owner = m_owner;
    if (!owner) {
        logInfo(L"CPacketStream::GetStreamCount (): No receiver!! ");
        return 0;
    }
    return owner->GetStreamCount();
}

int CPacketStream::GetAvgBitrate(int stream)
{
    CEncReceiver* owner = m_owner;
    if (!owner) {
        logInfo(L"CPacketStream::GetAvgBitrate (): No receiver!! ");
        return 0;
    }
    try {
        return owner->GetAvgBitrate(stream);
    } catch (...) {
        logError(L"CPacketStream::GetAvgBitrate (): Threw Exception!! ");
        return 0;
    }
}

int CPacketStream::GetRtpmapId(int stream)
{
    CEncReceiver* owner = m_owner;
    if (!owner) {
        logInfo(L"CPacketStream::GetRtpmapId (): No receiver!! ");
        return 0;
    }
    return owner->GetRtpmapId(stream);
}

std::string CPacketStream::GetStreamID()
{
    CEncReceiver* owner = m_owner;
    if (!owner) {
        logInfo(L"CPacketStream::GetStreamID (): No receiver!! ");
        return {};
    }
    return owner->GetStreamID();
}

bool CPacketStream::IsLive()
{
    CEncReceiver* owner = m_owner;
    return owner && owner->IsLive();
}

int CPacketStream::takeFromTable(std::map<uint32_t, MediaPacketPtr>& table, MediaPacketPtr* packet, int* delay)
{
    auto first = table.begin();
    if (!first->second)
        return 0;
    *packet = std::move(first->second);
    table.erase(first);
    (*packet)->resent = 1;
    *delay = -1;
    return 1;
}

int CPacketStream::GetPriorityPacket(MediaPacketPtr* packet, uint32_t* payloadLength, bool keepInterleaving,
                                     int* delay, int mode)
{
    PScopedLock hold(*this);
    packet->reset();
    if (!m_priority.empty() || !m_resend.empty()) {
        if (!takeFromTable(m_priority.empty() ? m_resend : m_priority, packet, delay))
            return 0;
        *payloadLength = (*packet)->payloadLength();
        return 1;
    }
    if (m_queues[0].empty() && m_queues[1].empty()) {
        m_pending = 0;
        *delay = 10;
        return 0;
    }
    m_pending = std::max(m_pending - 1, 0);
    int chosen;
    if (m_queues[0].empty()) {
        chosen = 1;
    } else if (m_queues[1].empty()) {
        chosen = 0;
    } else {
        const MediaPacketPtr& head0 = m_queues[0].front();
        const MediaPacketPtr& head1 = m_queues[1].front();
        auto timeOf = [mode](const MediaPacketPtr& p) -> int64_t {
            return p ? static_cast<int32_t>(mode == 1 ? p->timeA : p->timeB) : 0;
        };
        const int64_t t0 = timeOf(head0);
        const int64_t t1 = timeOf(head1);
        chosen = t0 > t1 ? 1 : 0;
        if (keepInterleaving && std::llabs(t0 - t1) < kInterleaveWindow)
            chosen = m_lastQueue;
    }
    m_lastQueue = chosen;
    MediaPacketPtr taken = std::move(m_queues[chosen].front());
    m_queues[chosen].pop_front();
    if (!taken || taken->stream > 1)
        return 0;
    const int s = taken->stream;
    taken->sequence = m_nextSequence[s];
    if (++m_nextSequence[s] == kSequenceWrap)
        m_nextSequence[s] = 0;
    taken->resent = 0;
    uint32_t wait;
    if (mode == 1) {
        wait = taken->timeA > m_lastTime[s] ? (taken->timeA - m_lastTime[s]) * 500u / 1000u : 0;
        m_lastTime[s] = taken->timeA;
    } else {
        wait = (taken->timeB - m_lastTime[s]) * 400u / 1000u;
        m_lastTime[s] = taken->timeB;
    }
    wait = std::min(wait, kMaxDelayMs);
    *delay = keepInterleaving ? 0 : static_cast<int>(wait);
    *payloadLength = taken->payloadLength();
    *packet = std::move(taken);
    return 1;
}

int CPacketStream::AddSentPacket(int stream, uint16_t sequence, uint32_t number, MediaPacketPtr packet)
{
    PScopedLock hold(*this);
    std::map<uint16_t, MediaPacketPtr>& sent = m_sent[stream & 1];
    std::map<uint16_t, uint32_t>& numbers = m_numbers[stream & 1];
    if (sent.size() >= kMaxSent && sent.count(sequence) == 0) {
        // The oldest is the one handled first: past the sequence wrap the
        // lowest number is the newest packet.
        auto oldest = sent.begin();
        uint32_t oldestNumber = UINT32_MAX;
        for (auto it = sent.begin(); it != sent.end(); ++it) {
            const auto number = numbers.find(it->first);
            const uint32_t n = number == numbers.end() ? 0 : number->second;
            if (n < oldestNumber) {
                oldestNumber = n;
                oldest = it;
            }
        }
        if (!oldest->second)
            return -1;
        numbers.erase(oldest->first);
        sent.erase(oldest);
    }
    sent[sequence] = std::move(packet);
    m_numbers[stream & 1][sequence] = number;
    return 0;
}

int CPacketStream::TakeSentPacket(int stream, uint16_t sequence, MediaPacketPtr* packet)
{
    PScopedLock hold(*this);
    std::map<uint16_t, MediaPacketPtr>& sent = m_sent[stream & 1];
    packet->reset();
    if (sent.empty())
        return 0;
    auto found = sent.find(sequence);
    if (found != sent.end()) {
        *packet = std::move(found->second);
        sent.erase(found);
    }
    return 1;
}

int CPacketStream::AckPacket(int stream, uint16_t sequence)
{
    if (stream < 0 || stream >= 2)
        return 0;
    PScopedLock hold(*this);
    m_sent[stream].erase(sequence);
    m_numbers[stream].erase(sequence);
    return 0;
}

int CPacketStream::queueResendInto(std::map<uint32_t, MediaPacketPtr>& table, std::size_t limit, int stream,
                                   uint16_t sequence, MediaPacketPtr packet)
{
    PScopedLock hold(*this);
    if (table.size() >= limit) {
        auto first = table.begin();
        if (!first->second)
            return -1;
        table.erase(first);
    }
    std::map<uint16_t, uint32_t>& numbers = m_numbers[stream & 1];
    auto found = numbers.find(sequence);
    const uint32_t number = found == numbers.end() ? 0 : found->second;
    if (found != numbers.end())
        numbers.erase(found);
    table[number] = std::move(packet);
    return 0;
}

int CPacketStream::QueueResend(int stream, uint16_t sequence, MediaPacketPtr packet)
{
    return queueResendInto(m_resend, kMaxResend, stream, sequence, std::move(packet));
}

int CPacketStream::QueuePriorityResend(int stream, uint16_t sequence, MediaPacketPtr packet)
{
    return queueResendInto(m_priority, kMaxPriority, stream, sequence, std::move(packet));
}

int CPacketStream::WaitForStreams()
{
    CEncReceiver* owner = m_owner;
    if (!owner)
        return -1;
    if (owner->GetStreamCount() == 2)
        return 0;
    for (int pass = 0; pass < kWaitPasses; ++pass) {
        {
            PScopedLock hold(*this);
            if (!m_queues[0].empty() && !m_queues[1].empty())
                break;
        }
        std::this_thread::sleep_for(kWaitStep);
    }
    return 0;
}

int CPacketStream::GetQueuedCount()
{
    PScopedLock hold(*this);
    return m_pending;
}

int CPacketStream::GetPacketAtOffset(MediaPacketPtr* packet, uint32_t* skip, uint32_t* length,
                                     PacketReadPosition* position)
{
    PScopedLock hold(*this);
    const std::deque<MediaPacketPtr>& queue = m_queues[0];
    if (queue.empty())
        return 0;
    const uint64_t requested = position->requested;
    const uint64_t gap = requested > position->reached ? requested - position->reached : position->reached - requested;
    std::size_t index = 0;
    uint64_t offset = m_droppedBytes;
    // The cached packet is only a short cut while it is still queued.
    const int64_t cachedAt = position->cachedIndex - m_droppedCount;
    if (gap <= 1 && cachedAt >= 0 && static_cast<std::size_t>(cachedAt) < queue.size() &&
        position->cachedOffset >= m_droppedBytes) {
        index = static_cast<std::size_t>(cachedAt);
        offset = position->cachedOffset;
    }
    for (; index < queue.size(); ++index) {
        const MediaPacketPtr& candidate = queue[index];
        const uint32_t payload = candidate ? candidate->payloadLength() : 0;
        if (offset + payload > requested) {
            const uint64_t start = offset;
            const uint32_t cut = requested > start ? static_cast<uint32_t>(requested - start) : 0;
            uint64_t left = payload - cut;
            if (start + payload > m_totalBytes)
                left -= std::min<uint64_t>(left, start + payload - m_totalBytes);
            *packet = candidate;
            *skip = cut;
            *length = static_cast<uint32_t>(left);
            position->cachedIndex = static_cast<int64_t>(index) + m_droppedCount;
            position->cachedOffset = start;
            if (candidate && candidate->resent == 0)
                m_pending = std::max(m_pending - 1, 0);
            position->requested = position->reached = start + cut + left;
            return 1;
        }
        offset += payload;
    }
    if (m_endOfStream)
        return 0;
    const uint64_t queued = m_totalBytes - m_droppedBytes;
    if (requested > m_streamLength)
        return -1;
    const bool nearEnd = static_cast<double>(requested) >= static_cast<double>(m_streamLength) * 0.85;
    if (nearEnd && requested > m_totalBytes && requested - m_totalBytes > queued + 1)
        return -1;
    return 0;
}

int CPacketStream::SetStreamPointer(uint64_t streamLength, uint64_t offset, uint64_t, int)
{
    PScopedLock hold(*this);
    if (m_fileMode) {
        m_fileOffset = offset;
        return 0;
    }
    m_streamLength = streamLength;
    logDebug(L"CPacketStream::SetStreamPointer(): Called !!!");
    return 0;
}

std::string CPacketStream::filePath()
{
    PScopedLock hold(*this);
    return m_filePath;
}

int CPacketStream::duplicateFile()
{
    PScopedLock hold(*this);
    return m_fileMode && m_file >= 0 ? ::fcntl(m_file, F_DUPFD_CLOEXEC, 0) : -1;
}

int CPacketStream::releaseFile()
{
    PScopedLock hold(*this);
    if (!m_fileMode || m_file < 0)
        return -1;
    const int file = m_file;
    m_file = -1;
    return file;
}

int CPacketStream::OpenFile(const std::wstring& path, const char* contentType)
{
    PScopedLock hold(*this);
    m_fileMode = true;
    logInfo(L"CPacketStream::OpenFile (): Opening File %ls", path.c_str());
    if (m_file >= 0) {
        ::close(m_file);
        m_file = -1;
    }
    m_fileOffset = 0;
    const std::string name = kiv::platform::wideToFileName(path);
    // No symbolic link is followed and only a regular file is served: the
    // path was checked when it was registered, but may have changed since.
    const int fd = ::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        if (fd >= 0)
            ::close(fd);
        logError(L"CPacketStream::OpenFile (): _wfopen () failed");
        return -1;
    }
    // A folder on the way may have become a link into the system since then.
    if (SystemFolders::refusesOpenFile(fd, name)) {
        ::close(fd);
        logWarn(L"CPacketStream::OpenFile (): %ls leads into a system folder or the data root's private files, "
                L"refused",
                path.c_str());
        return -1;
    }
    m_file = fd;
    m_filePath = name;
    m_fileLength = static_cast<uint64_t>(info.st_size);
    if (contentType)
        m_contentType.assign(contentType, std::min(std::strlen(contentType), kContentTypeChars));
    return 0;
}

int CPacketStream::ReadFileBlock(MediaPacket* packet, uint32_t* length)
{
    PScopedLock hold(*this);
    if (!m_fileMode || m_file < 0 || !packet)
        return -2;
    if (packet->data.size() < *length)
        packet->data.resize(*length);
    ssize_t count;
    do
        count = ::pread(m_file, packet->data.data(), *length, static_cast<off_t>(m_fileOffset));
    while (count < 0 && errno == EINTR);
    if (count <= 0)
        return -2;
    m_fileOffset += static_cast<uint64_t>(count);
    packet->length = static_cast<uint32_t>(count);
    *length = static_cast<uint32_t>(count);
    return 1;
}

int CPacketStream::SendFileBlock(int socket, uint64_t most, long* sent)
{
    PScopedLock hold(*this);
    *sent = 0;
    if (!m_fileMode || m_file < 0)
        return -2;
    int64_t offset = static_cast<int64_t>(m_fileOffset);
    long n;
    do
        n = kiv::platform::sendFileNoSignal(socket, m_file, &offset, static_cast<std::size_t>(most));
    while (n < 0 && errno == EINTR);
    if (n > 0) {
        m_fileOffset = static_cast<uint64_t>(offset);
        *sent = n;
        return 1;
    }
    if (n == 0)
        return -2; // nothing left at this offset: the file is shorter now
    return kiv::platform::isWouldBlock(errno) ? 0 : -1;
}

int CPacketStream::GetContentType(char* buffer)
{
    PScopedLock hold(*this);
    const std::size_t n = std::min<std::size_t>(m_contentType.size(), 39);
    std::memcpy(buffer, m_contentType.data(), n);
    buffer[n] = '\0';
    return 0;
}

int CPacketStream::Clear()
{
    PScopedLock hold(*this);
    m_nextSequence[0] = m_nextSequence[1] = 0;
    m_droppedCount = 0;
    m_droppedBytes = 0;
    m_totalBytes = 0;
    m_pending = 0;
    logDebug(L"Clearing PacketStream");
    const std::size_t discarded = m_queues[0].size() + m_queues[1].size();
    m_queues[0].clear();
    m_queues[1].clear();
    if (discarded > 0)
        logDebug(L"Discarted %d packets", static_cast<int>(discarded));
    for (int s = 0; s < 2; ++s) {
        m_sent[s].clear();
        m_numbers[s].clear();
    }
    m_resend.clear();
    m_priority.clear();
    return 0;
}

int CPacketStream::LogCounters()
{
    PScopedLock hold(*this);
    logInfo(L"queue_0 %d, queue_1 %d, sent_0 %d, sent_1 %d, pktNo_0 %d, pktNo_1 %d, resend %d, priority %d\n",
            int(m_queues[0].size()), int(m_queues[1].size()), int(m_sent[0].size()), int(m_sent[1].size()),
            int(m_numbers[0].size()), int(m_numbers[1].size()), int(m_resend.size()), int(m_priority.size()));
    return 0;
}

int CPacketStream::droppedCount()
{
    PScopedLock hold(*this);
    return m_droppedCount;
}

uint64_t CPacketStream::droppedBytes()
{
    PScopedLock hold(*this);
    return m_droppedBytes;
}

uint64_t CPacketStream::totalBytes()
{
    PScopedLock hold(*this);
    return m_totalBytes;
}

std::size_t CPacketStream::queueSize(int stream)
{
    PScopedLock hold(*this);
    return m_queues[stream & 1].size();
}
