/*
 * Keeps the latest stretch of a stream in a fixed ring of files that one writer fills while
 * readers follow. After start(), the writer calls beginFile() when wantsNewFile() says so, notes
 * key frames with keyFrame() and appends with write(). Each use of a slot gets a new, higher
 * sequence number, and a reader's Cursor carries that number, so read() can tell that a file was
 * reused. m_lock guards the slots, and m_grown wakes readers waiting at the live end. A
 * process-wide table lets readers find a ring by its id.
 */
#include "kiv/platform/capture/StreamBufferRing.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace kiv {
namespace capture {

namespace {

std::mutex g_liveLock;
// Weak pointers, so that being listed doesn't keep a ring alive.
std::map<std::string, std::weak_ptr<StreamBufferRing>> g_live;

// The counter separates rings of one process; process id and clock separate those of different
// processes.
std::string newId()
{
    static std::atomic<uint64_t> counter{0};
    return std::to_string(getpid()) + "-" + std::to_string(++counter) + "-" +
           std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
}

} // namespace

StreamBufferRing::StreamBufferRing(std::string folder, std::string stem, uint32_t count, uint32_t seconds)
    : m_folder(std::move(folder)), m_stem(std::move(stem)), m_id(newId()), m_count(count), m_seconds(seconds),
      m_slots(count)
{
}

// Closes the descriptors but leaves the files on disk; removeFiles() deletes them.
StreamBufferRing::~StreamBufferRing()
{
    for (Slot& slot : m_slots)
        if (slot.fd >= 0)
            close(slot.fd);
}

std::string StreamBufferRing::filePath(uint32_t n) const
{
    return m_folder + "/" + m_stem + "-" + std::to_string(n) + ".tmp";
}

// Opens the whole ring up front, so that a folder that can't be written shows before streaming
// begins. Slots already open are skipped. On failure the files made so far stay, and the caller
// removes them.
bool StreamBufferRing::start()
{
    std::lock_guard<std::mutex> hold(m_lock);
    for (uint32_t n = 0; n < m_count; ++n) {
        if (m_slots[n].fd >= 0)
            continue;
        // Our own files only: a link planted under the name is not followed.
        m_slots[n].fd = open(filePath(n).c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (m_slots[n].fd < 0)
            return false;
    }
    return true;
}

// True before the first file, and again once time lies a full file duration past the current
// file's start.
bool StreamBufferRing::wantsNewFile(int64_t time) const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_current < 0 || time - m_slots[m_current].start >= fileDuration();
}

// Moves to the next slot and empties it, which discards the oldest part of the stream once the
// ring is full. With 4 files the slots go 0, 1, 2, 3, 0.
bool StreamBufferRing::beginFile(int64_t time)
{
    std::lock_guard<std::mutex> hold(m_lock);
    const int next = m_current < 0 ? 0 : (m_current + 1) % static_cast<int>(m_count);
    Slot& slot = m_slots[next];
    if (slot.fd < 0)
        return false;
    // Readers of the old use of the slot see a new sequence and move on.
    slot.sequence = m_nextSequence++;
    slot.start = slot.end = time;
    slot.size = 0;
    slot.keys.clear();
    m_current = next;
    const bool truncated = ftruncate(slot.fd, 0) == 0;
    // Readers waiting at the end of the previous file can now move on to this one.
    m_grown.notify_all();
    return truncated;
}

// Appends to the current file without holding the lock during disk work, so readers aren't held
// up. For that reason beginFile(), removeFiles() or a second write() must not run at the same
// time.
bool StreamBufferRing::write(const uint8_t* data, size_t size)
{
    int fd = -1;
    uint64_t at = 0;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (m_current < 0 || m_ended)
            return false;
        fd = m_slots[m_current].fd;
        at = m_slots[m_current].size;
    }
    size_t done = 0;
    while (done < size) {
        // Readers use the same descriptor, so the offset is given explicitly and no shared file
        // position matters.
        const ssize_t n = pwrite(fd, data + done, size - done, static_cast<off_t>(at + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    std::lock_guard<std::mutex> hold(m_lock);
    Slot& slot = m_slots[m_current];
    // A failed write ends the ring for good. If ten and a half packets are in the file by then, it
    // is cut back to ten.
    if (done < size) {
        // Keep only whole packets: the file stays a valid stream.
        const uint64_t whole = (at + done) / kPacketSize * kPacketSize;
        if (ftruncate(fd, static_cast<off_t>(whole)) == 0)
            slot.size = whole;
        m_ended = true;
        m_grown.notify_all();
        return false;
    }
    // The size grows after the bytes are in the file, so a reader never gets sent past written
    // data.
    slot.size = at + size;
    m_grown.notify_all();
    return true;
}

// Records the current size as the key frame's offset, so it must be called before that frame's
// packets are written.
void StreamBufferRing::keyFrame(int64_t time)
{
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_current >= 0)
        m_slots[m_current].keys.push_back({time, m_slots[m_current].size});
}

// Moves the file's end time forward only; an earlier time changes nothing.
void StreamBufferRing::reached(int64_t time)
{
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_current >= 0 && time > m_slots[m_current].end)
        m_slots[m_current].end = time;
}

void StreamBufferRing::end()
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_ended = true;
    m_grown.notify_all();
}

bool StreamBufferRing::ended() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_ended;
}

// Sequence 0 marks a slot as unused, so a reader's next read() reports Overtaken. The descriptors
// stay open until the destructor, which keeps a read in progress valid.
void StreamBufferRing::removeFiles()
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_ended = true;
    for (uint32_t n = 0; n < m_count; ++n) {
        unlink(filePath(n).c_str());
        m_slots[n].sequence = 0;
        m_slots[n].size = 0;
        m_slots[n].keys.clear();
    }
    m_current = -1;
    m_grown.notify_all();
}

void StreamBufferRing::setTypes(const MediaType& video, const MediaType& audio)
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_video = video;
    m_audio = audio;
}

MediaType StreamBufferRing::videoType() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_video;
}

MediaType StreamBufferRing::audioType() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_audio;
}

// The caller must hold m_lock. Slots without a key frame don't count, since play can't start in
// them; -1 means none qualifies.
int StreamBufferRing::oldestSlot() const
{
    int oldest = -1;
    for (int n = 0; n < static_cast<int>(m_count); ++n)
        if (m_slots[n].sequence && !m_slots[n].keys.empty() &&
            (oldest < 0 || m_slots[n].sequence < m_slots[oldest].sequence))
            oldest = n;
    return oldest;
}

bool StreamBufferRing::available(int64_t& earliest, int64_t& latest) const
{
    std::lock_guard<std::mutex> hold(m_lock);
    const int oldest = oldestSlot();
    if (oldest < 0 || m_current < 0)
        return false;
    // The first key frame, not the file's start, is the earliest time from which play can begin.
    earliest = m_slots[oldest].keys.front().time;
    latest = m_slots[m_current].end;
    return true;
}

// Finds the last key frame at or before target, or the first in the ring if target lies before it.
// With keys at 0, 5 and 10 seconds, target 7 gives 5.
bool StreamBufferRing::seek(int64_t target, Cursor& cursor, int64_t& keyTime) const
{
    std::lock_guard<std::mutex> hold(m_lock);
    const int oldest = oldestSlot();
    if (oldest < 0)
        return false;
    // The first key frame of the ring, then every later one up to the target.
    cursor = Cursor{oldest, m_slots[oldest].sequence, m_slots[oldest].keys.front().offset};
    keyTime = m_slots[oldest].keys.front().time;
    // Going round from the oldest slot visits the files in the order written. The early return
    // below relies on key times that rise in that order.
    for (int step = 0; step < static_cast<int>(m_count); ++step) {
        const int n = (oldest + step) % static_cast<int>(m_count);
        const Slot& slot = m_slots[n];
        if (!slot.sequence || slot.sequence < m_slots[oldest].sequence)
            continue;
        for (const KeyFrame& key : slot.keys) {
            if (key.time > target)
                return true;
            cursor = Cursor{n, slot.sequence, key.offset};
            keyTime = key.time;
        }
    }
    return true;
}

// Reads from one file per call and moves the cursor on by what it got. Data left in the ring is
// handed out before Ended is reported, and Wait means that nothing came within waitMs.
StreamBufferRing::Read StreamBufferRing::read(Cursor& cursor, uint8_t* data, size_t size, size_t& got, int waitMs)
{
    got = 0;
    std::unique_lock<std::mutex> hold(m_lock);
    // Fixed once, so that repeated wake-ups don't lengthen the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        if (cursor.slot < 0 || cursor.slot >= static_cast<int>(m_count) ||
            m_slots[cursor.slot].sequence != cursor.sequence)
            return Read::Overtaken;
        const Slot& slot = m_slots[cursor.slot];
        if (cursor.offset < slot.size) {
            const size_t want = static_cast<size_t>(std::min<uint64_t>(size, slot.size - cursor.offset));
            const int fd = slot.fd;
            // The disk read runs unlocked so that the writer can go on, which is why the sequence
            // is checked again afterwards.
            hold.unlock();
            const ssize_t n = pread(fd, data, want, static_cast<off_t>(cursor.offset));
            hold.lock();
            // Reused while we read: what was read belongs to another file.
            if (m_slots[cursor.slot].sequence != cursor.sequence)
                return Read::Overtaken;
            if (n <= 0)
                return Read::Ended;
            got = static_cast<size_t>(n);
            cursor.offset += got;
            return Read::Data;
        }
        if (cursor.slot != m_current) {
            // The file is complete: on to the one written after it.
            int next = -1;
            // Sequence numbers are consecutive, so the following file has exactly one more. If no
            // slot has it, the writer has gone round the ring past this reader.
            for (int n = 0; n < static_cast<int>(m_count); ++n)
                if (m_slots[n].sequence == cursor.sequence + 1)
                    next = n;
            if (next < 0)
                return Read::Overtaken;
            cursor = Cursor{next, cursor.sequence + 1, 0};
            continue;
        }
        if (m_ended)
            return Read::Ended;
        if (m_grown.wait_until(hold, deadline) == std::cv_status::timeout)
            return Read::Wait;
    }
}

void StreamBufferRing::publish(const std::shared_ptr<StreamBufferRing>& ring)
{
    std::lock_guard<std::mutex> hold(g_liveLock);
    g_live[ring->id()] = ring;
}

void StreamBufferRing::withdraw(const std::string& id)
{
    std::lock_guard<std::mutex> hold(g_liveLock);
    g_live.erase(id);
}

// Gives null for an unknown id and for a ring whose last owner has let go.
std::shared_ptr<StreamBufferRing> StreamBufferRing::find(const std::string& id)
{
    std::lock_guard<std::mutex> hold(g_liveLock);
    auto it = g_live.find(id);
    return it == g_live.end() ? nullptr : it->second.lock();
}

} // namespace capture
} // namespace kiv
