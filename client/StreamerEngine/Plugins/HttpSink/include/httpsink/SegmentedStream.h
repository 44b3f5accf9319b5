#pragma once

#include "kiv/foundation/BufferReaderInterface.h"
#include "kiv/foundation/PMutex.h"
#include "kiv/streamer/SegmentGrid.h"
#include "kiv/streamer/StreamerEngine.h"

#include <QStringList>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace kiv::httpsink {

class CircularFileHistoryBuffer;
class HTTPClientThread;

/// What the segmented stream needs of the plug-in that owns it.
class SegmentHost {
public:
    virtual ~SegmentHost() = default;
    virtual bool isStopping() const = 0;
    virtual bool isEndReceived() const = 0;
    /// Under the plugin lock: gives the client its response and registers
    /// it; false when the plug-in is closing (nothing is sent then).
    virtual bool answer(HTTPClientThread* client, const std::string& response) = 0;
    virtual kiv::streamer::StreamerEngine* streamEngine() = 0;
};

/// The HTTP Live Streaming side of the plug-in: the segment files of the
/// main variant and up to four low-bitrate variants as the muxer finishes
/// them, the playlists built from them, and the segment requests, which
/// wait for a segment not yet written or move the engine to a far one.
class SegmentedStream {
public:
    static constexpr uint64_t kCacheLimit = 209715200;
    /// The longest segment in seconds: the playlists' target duration.
    static constexpr unsigned kTargetDuration = kiv::streamer::SegmentGrid::kLongestMs / 1000;

    struct Settings {
        bool live{false};
        uint32_t durationMs{0};
        uint32_t bytesPerSecond{0};
        int lowCount{0};
        uint32_t lowVideoBitrate[4]{0, 0, 0, 0};
        std::wstring basePath;
    };

    explicit SegmentedStream(SegmentHost* host);
    ~SegmentedStream();
    SegmentedStream(const SegmentedStream&) = delete;
    SegmentedStream& operator=(const SegmentedStream&) = delete;

    /// Takes the stream's settings; clears the prediction and counters.
    void configure(const Settings& settings);
    /// Answers one request head; a segment's reader, or null.
    BufferReaderInterface* getFileBuffer(HTTPClientThread* client, const std::string& request);
    /// A finished segment file from the muxer.
    void addSegment(const std::wstring& path);
    /// Drops every held segment file (the entries stay).
    void discardCachedFiles();
    /// Waits poll in steps of this many ms (1000; shorter in tests).
    void setPollMs(int ms) { m_pollMs = ms; }
    uint64_t cachedBytes();

    /// The segment number of a name ("segment-7-12.ts" gives 12).
    static int getFileIndex(const std::string& name);
    /// The low variant's bitrate of a name, or -1.
    static int getFileBitrate(const std::string& name);
    /// The text after the last '/' of a path.
    static std::string nameOf(const std::wstring& path);

private:
    struct Entry {
        std::wstring path;
        std::string name;
        CircularFileHistoryBuffer* file{nullptr};
    };
    using List = std::vector<Entry>;

    /// The playlist text; empty with found cleared for a variant that the
    /// stream does not have.
    std::string getPlaylist(const QStringList& lines, bool& found);
    void getPlaylistFiles(std::string& out, const std::string& path, List& list);
    void predictPlaylistFiles();
    CircularFileHistoryBuffer* getFile(List& list, const std::string& name);
    bool canWait(List& list, const std::string& name);
    bool checkRequest(const std::string& name);
    void setFile(List& list, const std::wstring& path, CircularFileHistoryBuffer* file);
    bool findPath(List& list, const std::string& name, size_t& at);
    bool hasFile(const std::string& name);
    /// The list of a variant's bitrate (0: main), or null.
    List* listOf(int bitrate);
    void cleanCache();
    void dropFile(Entry& entry, bool removeFromDisk = true);
    /// Deletes the dropped buffers that no connection reads any more.
    void sweepRetired(bool all);
    /// Sleeps one poll step without the lock; false when closing.
    bool pause();

    SegmentHost* m_host;
    Settings m_settings;
    PMutex m_lock{true};
    List m_main;
    List m_low[4];
    bool m_predicted{false};
    /// What the last segment of a medium of known length lasts.
    uint64_t m_lastSegmentMs{0};
    std::string m_awaitedFile;
    unsigned m_lastRequestedIndex{0};
    uint64_t m_cachedBytes{0};
    int m_pollMs{1000};
    /// Dropped segment buffers whose readers (owned by the buffer) are
    /// still in a connection's hands.
    std::vector<CircularFileHistoryBuffer*> m_retired;
};

} // namespace kiv::httpsink
