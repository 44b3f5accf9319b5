#pragma once
// Plays the time-shift buffer of a live sink of the process, found by the
// stub at its sink name. Outputs "Video" (MPEG-2 with the MPEG-2 video
// format block and its sequence header) and "Audio" (MPEG audio or AC-3 with
// a wave format). While the graph runs, one streaming thread demuxes the ring
// through an I/O context of our own at the pace of the graph's clock, and
// stamps every sample with its buffer time (100-ns units). A new position
// starts at the key frame at or before it; a pause holds the position while
// the sink goes on; a reader that the writer overtakes continues at the
// earliest time; at the live end it waits.

#include "kiv/platform/capture/BaseFilter.h"
#include "kiv/platform/capture/RegistryKey.h"
#include "kiv/platform/capture/StreamBufferRing.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

struct AVFormatContext;
struct AVIOContext;

namespace kiv {
namespace capture {

class StreamBufferSource : public BaseFilter {
public:
    StreamBufferSource();
    ~StreamBufferSource() override;

    /// Attaches to the live sink whose stub is file; E_FAIL for a missing
    /// file, a file that is no stub, or the stub of a stopped sink.
    HRESULT Load(const std::wstring& file);
    HRESULT SetHKEY(const RegistryKey& key);
    /// The earliest and latest buffer times; E_FAIL while nothing is buffered.
    HRESULT GetAvailable(int64_t& earliest, int64_t& latest);
    /// Absolute position (clamped into the ring); E_INVALIDARG when negative.
    HRESULT SetPositions(int64_t position);
    /// The buffer time of the last sample handed on (or of the new position).
    HRESULT GetCurrentPosition(int64_t& position);
    bool canSeekAbsolute() const { return true; }

    Pin* videoPin() const { return m_video; }
    Pin* audioPin() const { return m_audio; }

    std::vector<MediaType> mediaTypes(const Pin& pin) const override;
    HRESULT checkMediaType(const Pin& pin, const MediaType& type) override;
    bool isSource() const override { return true; }
    HRESULT run() override;
    HRESULT pause() override;
    HRESULT stop() override;

private:
    static int readPacket(void* opaque, uint8_t* data, int size);
    void play();
    bool openDemuxer();
    void closeDemuxer();
    bool interrupted() const;

    Pin* m_video;
    Pin* m_audio;
    std::shared_ptr<StreamBufferRing> m_ring;

    mutable std::mutex m_lock;
    std::condition_variable m_wake;
    std::thread m_thread;
    bool m_stopping{false};
    bool m_paused{false};
    bool m_seekPending{false};
    int64_t m_seekTarget{0};
    int64_t m_position{0};
    bool m_havePosition{false};
    // The pace: a sample of buffer time t is due at m_clockStart + (t - m_timeBase).
    std::chrono::steady_clock::time_point m_clockStart;
    int64_t m_timeBase{0};

    // The streaming thread's own.
    AVFormatContext* m_format{nullptr};
    AVIOContext* m_io{nullptr};
    StreamBufferRing::Cursor m_cursor;
    std::atomic<bool> m_overtaken{false};
    std::atomic<bool> m_ended{false};
};

} // namespace capture
} // namespace kiv
