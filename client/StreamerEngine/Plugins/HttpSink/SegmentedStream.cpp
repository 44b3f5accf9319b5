/*
 * Answers HTTP Live Streaming requests: a playlist request gets a list of segments, a segment
 * request gets a reader on that segment's file. addSegment() files each produced segment under the
 * main list or the list of its low bitrate, and requests poll these lists until the wanted entry
 * has a file, or make the engine seek to it. When the stream is not live, entries can exist before
 * their files, so a playlist can name segments still to be produced. Lists and counters share one
 * recursive lock, which pause() releases so that new segments can get in.
 */
#include "httpsink/SegmentedStream.h"

#include "httpsink/CircularFileHistoryBuffer.h"
#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/ScopedLocks.h"
#include "kiv/platform/Text.h"
#include "kiv/streamer/SegmentGrid.h"

#include <QRegularExpression>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace kiv::httpsink {

using kiv::platform::utf8ToWide;
using kiv::platform::wideToUtf8;
using kiv::streamer::SegmentGrid;

namespace {

// Ends with the empty line that closes the header block, so it has to be appended after the other
// headers, and a body can follow it directly.
const char* const kSegmentHeaders = "Pragma: no-cache\r\nServer: Trellan\r\nConnection: keep-alive\r\n\r\n";

/// The latest far segment request of the process, under its own lock.
std::mutex farRequestLock;
std::string lastFarRequest;

// Trims the given characters from both ends; text made up of nothing else comes back empty.
std::string strip(const std::string& text, const char* characters)
{
    const auto first = text.find_first_not_of(characters);
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(characters) - first + 1);
}

std::wstring w(const std::string& text) { return utf8ToWide(text); }

} // namespace

SegmentedStream::SegmentedStream(SegmentHost* host) : m_host(host) {}

// discardCachedFiles() may leave buffers with open readers in the retired list, so the final sweep
// deletes those as well.
SegmentedStream::~SegmentedStream()
{
    discardCachedFiles();
    PScopedLock guard(m_lock);
    sweepRetired(true);
}

void SegmentedStream::configure(const Settings& settings)
{
    PScopedLock guard(m_lock);
    m_settings = settings;
    // Bounds every loop over the low variants, which index both m_low and lowVideoBitrate with it.
    m_settings.lowCount = std::max(0, std::min(4, settings.lowCount));
    // Lets the next media playlist predict its entries again from the new settings.
    m_predicted = false;
    m_lastRequestedIndex = 0;
    m_cachedBytes = 0;
}

// Counts the main list only; addSegment() does not add the size of low-bitrate files.
uint64_t SegmentedStream::cachedBytes()
{
    PScopedLock guard(m_lock);
    return m_cachedBytes;
}

std::string SegmentedStream::nameOf(const std::wstring& path)
{
    const std::string text = wideToUtf8(path);
    const auto slash = text.rfind('/');
    return slash == std::string::npos ? text : text.substr(slash + 1);
}

// Reads the segment number after the second dash, so the base name must contain exactly one dash:
// "a-b-12.ts" and "a-b-12-low-500000.ts" both give 12. A name with fewer than two dashes gives 0.
int SegmentedStream::getFileIndex(const std::string& name)
{
    const auto p1 = name.find('-');
    if (p1 == std::string::npos)
        return 0;
    const auto p2 = name.find('-', p1 + 1);
    if (p2 == std::string::npos)
        return 0;
    auto p3 = name.find('-', p2 + 1);
    if (p3 == std::string::npos)
        p3 = name.find('.', p2 + 1);
    return std::atoi(name.substr(p2 + 1, p3 == std::string::npos ? std::string::npos : p3 - p2 - 1).c_str());
}

// Returns the number after the last "-low-", as 500000 for "a-b-12-low-500000.ts", or -1 for a
// name of the main list.
int SegmentedStream::getFileBitrate(const std::string& name)
{
    const auto low = name.rfind("-low-");
    if (low == std::string::npos || low == 0)
        return -1;
    const auto dot = name.find('.', low + 6);
    return std::atoi(name.substr(low + 5, dot == std::string::npos ? std::string::npos : dot - low - 5).c_str());
}

// Zero and negative values select the main list; a bitrate that matches no configured variant
// gives null. The pointer leads into this object, so it is used under the lock.
SegmentedStream::List* SegmentedStream::listOf(int bitrate)
{
    if (bitrate <= 0)
        return &m_main;
    for (int i = 0; i < m_settings.lowCount; ++i)
        if (m_settings.lowVideoBitrate[i] == static_cast<uint32_t>(bitrate))
            return &m_low[i];
    return nullptr;
}

// Returns a reader when there is segment data to send. Null covers the rest: a playlist or a 404
// that was already answered here, a segment answered with length 0, and requests dropped without
// an answer.
BufferReaderInterface* SegmentedStream::getFileBuffer(HTTPClientThread* client, const std::string& request)
{
    // A run of CR and LF characters counts as one break. Only the first element, the request line,
    // is used afterwards.
    const QStringList lines =
        QString::fromStdString(request).split(QRegularExpression("[\r\n]*[\r\n]"), Qt::KeepEmptyParts);
    const std::string first = lines.isEmpty() ? std::string() : lines.first().toStdString();
    if (first.rfind("GET", 0) != 0)
        return nullptr;

    const auto m3u8 = first.find(".m3u8");
    if (m3u8 != std::string::npos && m3u8 > 0) {
        bool found = true;
        const std::string playlist = getPlaylist(lines, found);
        if (!found) {
            // A variant the stream does not have: no list is read.
            m_host->answer(client, std::string("HTTP/1.1 404 Not found\r\nContent-Length: 0\r\n") + kSegmentHeaders);
            return nullptr;
        }
        if (playlist.empty())
            return nullptr;
        char head[256];
        std::snprintf(head, sizeof head, "HTTP/1.1 200 Ok\r\nContent-Length: %d\r\nContent-Type: %s\r\n",
                      static_cast<int>(playlist.size()), "application/vnd.apple.mpegurl");
        m_host->answer(client, head + std::string(kSegmentHeaders) + playlist);
        return nullptr;
    }

    const auto at = first.find("file=");
    if (at == std::string::npos)
        return nullptr;
    std::string name = first.substr(at + 5);
    // Cuts off further parameters and the protocol: "file=a-b-3.ts HTTP/1.1" leaves "a-b-3.ts".
    name = name.substr(0, name.find_first_of("\r\n& "));
    name = strip(name, "/\r\n\t ");
    // Done before the lock is taken below, because a far request may sleep in here and then be
    // turned away.
    if (!checkRequest(name)) {
        if (isDebugLogEnabled())
            logDebug(L"HttpSinkPlugin::getFileBuffer : won't wait for %s", w(name).c_str());
        return nullptr;
    }

    // Must be the only hold on the lock: pause(), reached through getFile(), unlocks once, and a
    // second hold would keep addSegment() out during the wait.
    PScopedLock guard(m_lock);
    if (m_host->isStopping())
        return nullptr;
    const int bitrate = getFileBitrate(name);
    List* list = listOf(bitrate > 0 ? bitrate : 0);
    CircularFileHistoryBuffer* file = list ? getFile(*list, name) : nullptr;
    // Recorded only after the wait, so checkRequest() measures distance from the last request that
    // got through getFile(), whether or not it found a file.
    m_lastRequestedIndex = static_cast<unsigned>(getFileIndex(name));
    if (m_host->isStopping())
        file = nullptr;
    // A listed segment that still has no file is left unanswered while the stream runs. An unknown
    // name, or a missing file after the end, gets a 200 with length 0.
    if (!file && hasFile(name) && !m_host->isEndReceived())
        return nullptr;
    char head[256];
    std::snprintf(head, sizeof head, "HTTP/1.1 200 Ok\r\nContent-Length: %lld\r\nContent-Type: %s\r\n",
                  static_cast<long long>(file ? file->getSize() : 0), "video/mp2t");
    if (!m_host->answer(client, head + std::string(kSegmentHeaders)))
        return nullptr;
    // Created while the lock is held, so dropFile() cannot delete the buffer between the lookup
    // and this call.
    return file ? file->createReader() : nullptr;
}

// Without a "bitrate=" parameter the result is the master playlist, which links back to the same
// path once per variant. With it, the result is the segment list of that variant, and `found`
// turns false if there is none. `lines` must not be empty.
std::string SegmentedStream::getPlaylist(const QStringList& lines, bool& found)
{
    std::string text = "#EXTM3U\r\n";
    const std::string first = lines.first().toStdString();
    // Reduces the request line to the path without its extension: "GET /live.m3u8?bitrate=high
    // HTTP/1.1" ends up as "/live".
    std::string path = strip(first.substr(std::min<size_t>(3, first.size())), "\r\n ");
    path = strip(path.substr(0, path.find(" HTTP/")), "\r\n ");
    path = path.substr(0, path.rfind('.'));

    const auto query = first.find("bitrate=");
    char line[1024];
    if (query == std::string::npos || query < 1) {
        // The main stream's rate is held in bytes per second, while BANDWIDTH is in bits, hence
        // the factor 8. The low bitrates are written as they are.
        std::snprintf(line, sizeof line, "%s,BANDWIDTH=%u\r\n%s%s?%s%s\r\n", "#EXT-X-STREAM-INF:PROGRAM-ID=1",
                      m_settings.bytesPerSecond * 8, path.c_str(), ".m3u8", "bitrate=", "high");
        text += line;
        for (int i = 0; i < m_settings.lowCount; ++i) {
            std::snprintf(line, sizeof line, "%s,BANDWIDTH=%u\r\n%s%s?%s%u\r\n", "#EXT-X-STREAM-INF:PROGRAM-ID=1",
                          m_settings.lowVideoBitrate[i], path.c_str(), ".m3u8", "bitrate=",
                          m_settings.lowVideoBitrate[i]);
            text += line;
        }
        return text;
    }

    const auto from = query + 8;
    const auto space = first.find(' ', from + 1);
    const std::string value =
        strip(first.substr(from, space == std::string::npos ? std::string::npos : space - from), " \t\r\n");
    // -1 stands for no such variant, and 0 makes listOf() choose the main list.
    int bitrate = -1;
    if (value == "high")
        bitrate = 0;
    else if (!value.empty() && value.size() < 10 && value.find_first_not_of("0123456789") == std::string::npos)
        bitrate = std::atoi(value.c_str());
    // Held once from here on, as getPlaylistFiles() may call pause().
    PScopedLock guard(m_lock);
    List* list = bitrate < 0 ? nullptr : listOf(bitrate);
    if (!list) {
        found = false;
        return {};
    }
    if (!m_predicted && !m_settings.live)
        predictPlaylistFiles();
    // Lengths in decimals (version 3): a segment lists what it lasts, a
    // short last one included.
    std::snprintf(line, sizeof line, "%s:%u\r\n%s:%u\r\n", "#EXT-X-VERSION", 3u, "#EXT-X-TARGETDURATION",
                  kTargetDuration);
    text += line;
    getPlaylistFiles(text, path, *list);
    return text;
}

// Sleeps for one poll interval and returns false if the host is stopping. Since the lock is free
// meanwhile, callers must look again at whatever they had read from the lists.
bool SegmentedStream::pause()
{
    // Called with the lock held once: released for the sleep.
    m_lock.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(m_pollMs));
    m_lock.lock();
    return !m_host->isStopping();
}

// Appends the segment entries to `out`, waiting first until the main list has enough of them, even
// when a low variant was asked for. If the host stops, `out` keeps just its header lines.
void SegmentedStream::getPlaylistFiles(std::string& out, const std::string& path, List& list)
{
    // The lock is held by the caller (recursive).
    const size_t needed = m_settings.live ? 3 : 1;
    while (!m_host->isEndReceived() && m_main.size() < needed) {
        if (!pause())
            return;
    }
    if (m_host->isStopping() || m_main.empty())
        return;
    char line[1024];
    bool sequenceWritten = false;
    const size_t n = list.size();
    for (size_t i = 0; i < n; ++i) {
        const Entry& entry = list[i];
        // The oldest entries are the next ones cleanCache() removes, so a long live list does not
        // offer them: with 21 entries the playlist begins at the sixth.
        if (m_settings.live && n > 20 && i < 5) {
            if (isDebugLogEnabled())
                logDebug(L"HttpSinkPlugin::getPlaylistFiles : %s - recover file", w(entry.name).c_str());
            continue;
        }
        const auto number = static_cast<uint32_t>(getFileIndex(entry.name));
        // The last predicted segment may be shorter than its grid slot, so its length comes from
        // predictPlaylistFiles().
        const uint64_t duration =
            (!m_settings.live && m_predicted && i + 1 == n) ? m_lastSegmentMs : SegmentGrid::lengthMs(number);
        if (duration == 0) {
            if (isDebugLogEnabled())
                logDebug(L"HttpSinkPlugin::getPlaylistFiles : %s has duration 0", w(entry.name).c_str());
            continue;
        }
        // Taken from the first entry really listed, after any skipped ones, and counted from zero:
        // segment 6 gives 5.
        if (m_settings.live && !sequenceWritten) {
            std::snprintf(line, sizeof line, "%s:%u\r\n", "#EXT-X-MEDIA-SEQUENCE",
                          static_cast<unsigned>(getFileIndex(entry.name) - 1));
            out += line;
            sequenceWritten = true;
        }
        std::snprintf(line, sizeof line, "%s:%.3f,\r\n", "#EXTINF", static_cast<double>(duration) / 1000.0);
        out += line;
        // getFileBuffer() finds the segment again through this "file=" parameter.
        out += path + ".ts?file=" + entry.name + "\r\n";
    }
    if (!m_settings.live)
        out += "#EXT-X-ENDLIST\r\n";
}

// Creates entries without files for segments still to come. With a known duration it covers the
// whole medium and runs once; otherwise m_predicted stays false and each call looks three numbers
// past the last entry, so an empty list gets 1 to 3 and the next call adds 4 to 6.
void SegmentedStream::predictPlaylistFiles()
{
    PScopedLock guard(m_lock);
    if (m_host->isStopping() || m_predicted || m_settings.basePath.empty())
        return;
    size_t total;
    const bool known = !m_settings.live && m_settings.durationMs != 0;
    if (known) {
        total = SegmentGrid::countFor(m_settings.durationMs);
        m_predicted = true;
    } else {
        total = static_cast<size_t>(m_main.empty() ? 0 : getFileIndex(m_main.back().name)) + 3;
    }
    const std::wstring& base = m_settings.basePath;
    // Relies on the main list being numbered from 1 without gaps. The paths must equal those later
    // passed to addSegment(), or setFile() would append a second entry instead of filling this
    // one.
    for (size_t n = m_main.size() + 1; n <= total; ++n) {
        for (int j = 0; j < m_settings.lowCount; ++j)
            setFile(m_low[j],
                    base + L"-" + std::to_wstring(n) + L"-low-" + std::to_wstring(m_settings.lowVideoBitrate[j]) + L".ts",
                    nullptr);
        setFile(m_main, base + L"-" + std::to_wstring(n) + L".ts", nullptr);
    }
    // The last segment lasts what is left of the medium.
    if (known && total > 0)
        m_lastSegmentMs = m_settings.durationMs - SegmentGrid::startMs(static_cast<uint32_t>(total));
    if (isDebugLogEnabled())
        logDebug(L"HttpSinkPlugin::predictPlaylistFiles: %u files - last duration %llu ms", static_cast<unsigned>(total),
                 static_cast<unsigned long long>(m_lastSegmentMs));
}

bool SegmentedStream::findPath(List& list, const std::string& name, size_t& at)
{
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i].name == name) {
            at = i;
            return true;
        }
    return false;
}

bool SegmentedStream::hasFile(const std::string& name)
{
    size_t at;
    if (findPath(m_main, name, at))
        return true;
    for (int i = 0; i < m_settings.lowCount; ++i)
        if (findPath(m_low[i], name, at))
            return true;
    return false;
}

// Fills the entry that has this path or appends a new one. A null file never clears an existing
// entry, so predicting cannot lose a segment that is already there.
void SegmentedStream::setFile(List& list, const std::wstring& path, CircularFileHistoryBuffer* file)
{
    for (Entry& entry : list)
        if (entry.path == path) {
            if (file) {
                if (entry.file && entry.file != file)
                    dropFile(entry, false); // the new file has the same path
                entry.file = file;
            }
            return;
        }
    list.push_back(Entry{path, nameOf(path), file});
}

// Lets a request pass at once if it is within one of the last number: after 7, that is 6, 7 or 8.
// Others have to still be the latest far request after a short wait.
bool SegmentedStream::checkRequest(const std::string& name)
{
    const auto k = static_cast<unsigned>(getFileIndex(name));
    unsigned last;
    {
        PScopedLock guard(m_lock);
        last = m_lastRequestedIndex;
    }
    if (k <= last + 1 && (last == 0 || k + 1 >= last))
        return true;
    {
        std::lock_guard<std::mutex> guard(farRequestLock);
        // Stored before queuing for the lock, so newer requests can replace it meanwhile: if 20,
        // 30 and 40 arrive together, only 40 passes.
        lastFarRequest = name;
    }
    {
        // A burst of far requests (a player seeking) takes turns here; only
        // the latest goes on.
        PScopedLock guard(m_lock);
        std::this_thread::sleep_for(std::chrono::milliseconds(m_pollMs * 3 / 4));
    }
    std::lock_guard<std::mutex> guard(farRequestLock);
    return lastFarRequest == name;
}

// Tells getFile() whether waiting will bring the segment or a seek is needed. A live stream can
// only be waited for.
bool SegmentedStream::canWait(List& list, const std::string& name)
{
    if (m_settings.live)
        return true;
    // f is the position of the requested entry, r that of the last entry with a file; -1 means
    // none.
    long f = -1, r = -1;
    for (size_t i = 0; i < list.size(); ++i) {
        if (f < 0 && list[i].name == name)
            f = static_cast<long>(i);
        if (list[i].file)
            r = static_cast<long>(i);
    }
    if (f < 0) {
        logWarn(L"HttpSinkPlugin::canWait file unknown %s", w(name).c_str());
        return false;
    }
    if (list[static_cast<size_t>(f)].file)
        return true;
    // Production has already passed this segment and its file is gone, so waiting would not bring
    // it back.
    if (f < r)
        return false;
    // At most 20 s of the medium between the last produced segment's start
    // and the requested one's: the engine gets there soon enough.
    const uint64_t wanted = SegmentGrid::startMs(static_cast<uint32_t>(getFileIndex(name)));
    const uint64_t produced =
        r < 0 ? 0 : SegmentGrid::startMs(static_cast<uint32_t>(getFileIndex(list[static_cast<size_t>(r)].name)));
    // With the last produced segment starting at 40000 ms, one starting at 60000 ms is waited for
    // and one at 70000 ms needs a seek. With nothing produced, the limit is 10000 ms.
    return wanted <= produced + (r < 0 ? 10000 : 20000);
}

// Polls until the entry has a file, seeking at most once per call. Returns null for an unknown
// name, on stop, at the end of the stream, or when another request takes over. The caller holds
// the lock once.
CircularFileHistoryBuffer* SegmentedStream::getFile(List& list, const std::string& name)
{
    size_t at;
    if (!findPath(list, name, at)) {
        logWarn(L"HttpSinkPlugin::getFile file unknown %s", w(name).c_str());
        return nullptr;
    }
    bool seeked = false;
    for (;;) {
        if (list[at].file) {
            m_awaitedFile.clear();
            return list[at].file;
        }
        if (m_host->isStopping())
            return nullptr;
        if (m_host->isEndReceived()) {
            m_awaitedFile.clear();
            return list[at].file;
        }
        // Shared by all waiting requests: a later one overwrites the name during pause(), and the
        // earlier one then sees the difference and gives up.
        m_awaitedFile = name;
        if (!seeked && !canWait(list, name)) {
            discardCachedFiles();
            // The segment's own start: the muxer then writes this number next.
            const uint64_t ms = SegmentGrid::startMs(static_cast<uint32_t>(getFileIndex(name)));
            if (isDebugLogEnabled())
                logDebug(L"HttpSinkPlugin::getFile : file %s is not ready, seek %llums", w(name).c_str(),
                         static_cast<unsigned long long>(ms));
            if (kiv::streamer::StreamerEngine* engine = m_host->streamEngine())
                engine->seek(ms);
            // From now on the loop only waits; canWait() could still say no, as the discard left
            // no produced file to measure from.
            seeked = true;
        } else {
            if (isDebugLogEnabled())
                logDebug(L"HttpSinkPlugin::getFile : file %s is not ready, wait", w(name).c_str());
            pause();
            if (m_awaitedFile != name) {
                if (isDebugLogEnabled())
                    logDebug(L"HttpSinkPlugin::getFile : won't wait for %s", w(name).c_str());
                return nullptr;
            }
        }
        // The lock may have been released, and cleanCache() erases entries of a live list, so the
        // old position can be stale.
        if (!findPath(list, name, at))
            return nullptr;
    }
}

// Takes ownership of the opened buffer: it goes into the list, or is deleted at once if its
// bitrate matches no variant. A file that cannot be opened is ignored.
void SegmentedStream::addSegment(const std::wstring& path)
{
    CircularFileHistoryBuffer* file = CircularFileHistoryBuffer::openBuffer(path, false);
    if (!file)
        return;
    PScopedLock guard(m_lock);
    const int bitrate = getFileBitrate(nameOf(path));
    if (bitrate > 0) {
        List* list = listOf(bitrate);
        if (!list) {
            delete file;
            return;
        }
        setFile(*list, path, file);
    } else {
        setFile(m_main, path, file);
        m_cachedBytes += file->getSize();
    }
    cleanCache();
}

// Detaches the buffer from its entry but leaves the entry in the list, so the segment's name stays
// known. The lock must be held.
void SegmentedStream::dropFile(Entry& entry, bool removeFromDisk)
{
    if (!entry.file)
        return;
    // A reader still streaming the segment keeps its open descriptor, so
    // the file goes from the disk now and its buffer when the reader is done.
    if (removeFromDisk)
        ::unlink(wideToUtf8(entry.path).c_str());
    m_retired.push_back(entry.file);
    entry.file = nullptr;
    sweepRetired(false);
}

// Deletes retired buffers that have no open readers; with `all` set, as in the destructor, it does
// not check for readers.
void SegmentedStream::sweepRetired(bool all)
{
    for (auto it = m_retired.begin(); it != m_retired.end();) {
        if (all || !(*it)->hasOpenReaders()) {
            (*it)->close();
            delete *it;
            it = m_retired.erase(it);
        } else {
            ++it;
        }
    }
}

// Drops the oldest main segments until the total is within the limit, stopping early when fewer
// than three entries or no files are left.
void SegmentedStream::cleanCache()
{
    while (m_cachedBytes > kCacheLimit) {
        if (m_main.size() < 3)
            return;
        size_t p = 0;
        while (p < m_main.size() && !m_main[p].file)
            ++p;
        if (p == m_main.size())
            return;
        if (isDebugLogEnabled())
            logDebug(L"HttpSinkPlugin::cleanCache discard %s ", m_main[p].path.c_str());
        const uint64_t size = m_main[p].file->getSize();
        // The total is unsigned, so it is held at 0 rather than wrapping round.
        m_cachedBytes = m_cachedBytes > size ? m_cachedBytes - size : 0;
        dropFile(m_main[p]);
        // A live list really shrinks. Otherwise the entry stays without a file, which keeps the
        // numbering whole and lets a later request seek back to it.
        if (m_settings.live)
            m_main.erase(m_main.begin() + static_cast<long>(p));
        // The same position is taken to be the same segment in each low list, so the variants are
        // dropped together.
        for (List& low : m_low) {
            if (p < low.size() && low[p].file) {
                if (isDebugLogEnabled())
                    logDebug(L"HttpSinkPlugin::cleanCache discard %s ", low[p].path.c_str());
                dropFile(low[p]);
                if (m_settings.live)
                    low.erase(low.begin() + static_cast<long>(p));
            }
        }
    }
}

// Empties every entry but keeps the lists, so playlists still name the segments. getFile() calls
// this with the lock already held, which works because it is recursive.
void SegmentedStream::discardCachedFiles()
{
    PScopedLock guard(m_lock);
    for (Entry& entry : m_main)
        dropFile(entry);
    for (List& low : m_low)
        for (Entry& entry : low)
            dropFile(entry);
    m_cachedBytes = 0;
}

} // namespace kiv::httpsink
