#pragma once
// The time-shift ring: BackingFileCount files "<folder>/<stem>-<n>.tmp",
// reused in turn, each holding about BackingFileSeconds of an MPEG transport
// stream that starts at a video key frame with its PAT and PMT, so each file
// plays on its own. An index in memory keeps each file's time span (buffer
// time: 100-ns units from the first sample) and key-frame offsets.
//
// One writer appends whole 188-byte packets and never waits for a reader.
// Readers follow the files in the order they were written through a cursor;
// a reader whose file the writer has reused is told so and starts again at
// the earliest time. Live rings are found in the process by their id.

#include "kiv/platform/capture/MediaType.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kiv {
namespace capture {

class StreamBufferRing {
public:
    static constexpr size_t kPacketSize = 188;

    struct Cursor {
        int slot{-1};
        uint64_t sequence{0}; ///< which use of the slot the cursor reads
        uint64_t offset{0};
    };
    enum class Read { Data, Wait, Overtaken, Ended };

    StreamBufferRing(std::string folder, std::string stem, uint32_t count, uint32_t seconds);
    ~StreamBufferRing();
    StreamBufferRing(const StreamBufferRing&) = delete;
    StreamBufferRing& operator=(const StreamBufferRing&) = delete;

    const std::string& id() const { return m_id; }
    /// The path of backing file n.
    std::string filePath(uint32_t n) const;
    uint32_t count() const { return m_count; }
    int64_t fileDuration() const { return static_cast<int64_t>(m_seconds) * 10000000; }

    // The writer.
    /// Makes the first backing file; false when the folder cannot be written.
    bool start();
    /// Whether a key frame at time starts the next file.
    bool wantsNewFile(int64_t time) const;
    /// Reuses the next slot for a file that starts at time; false on an error.
    bool beginFile(int64_t time);
    /// Appends bytes to the current file; on an error keeps its whole
    /// packets, ends the ring and gives false.
    bool write(const uint8_t* data, size_t size);
    /// A key frame at time starts at the current end of the file.
    void keyFrame(int64_t time);
    /// The file now reaches time.
    void reached(int64_t time);
    /// No more data comes; readers at the live end see the end.
    void end();
    bool ended() const;
    /// Deletes every backing file.
    void removeFiles();

    /// The types the ring carries (for the readers' pins).
    void setTypes(const MediaType& video, const MediaType& audio);
    MediaType videoType() const;
    MediaType audioType() const;

    // The readers.
    /// The earliest and latest buffer times; false while the ring is empty.
    bool available(int64_t& earliest, int64_t& latest) const;
    /// A cursor at the key frame at or before target (clamped into the
    /// ring); its time in keyTime. False while the ring is empty.
    bool seek(int64_t target, Cursor& cursor, int64_t& keyTime) const;
    /// Up to size bytes at the cursor; Wait after waitMs at the live end.
    Read read(Cursor& cursor, uint8_t* data, size_t size, size_t& got, int waitMs);

    /// Live rings of the process.
    static void publish(const std::shared_ptr<StreamBufferRing>& ring);
    static void withdraw(const std::string& id);
    static std::shared_ptr<StreamBufferRing> find(const std::string& id);

private:
    struct KeyFrame {
        int64_t time;
        uint64_t offset;
    };
    struct Slot {
        int fd{-1};
        uint64_t sequence{0}; ///< 0: never used
        int64_t start{0}, end{0};
        uint64_t size{0};
        std::vector<KeyFrame> keys;
    };
    int oldestSlot() const; // with the lock

    const std::string m_folder, m_stem, m_id;
    const uint32_t m_count, m_seconds;
    mutable std::mutex m_lock;
    std::condition_variable m_grown;
    std::vector<Slot> m_slots;
    int m_current{-1};
    uint64_t m_nextSequence{1};
    bool m_ended{false};
    MediaType m_video, m_audio;
};

} // namespace capture
} // namespace kiv
