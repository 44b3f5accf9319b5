#pragma once
// A recording of the time-shift buffer's live stream into a file of its own.
// put_StartTime opens the file (O_CREAT|O_TRUNC|O_NOFOLLOW); the sink then
// writes its muxer's output into it from the next video key frame, PAT and
// PMT first. The recording stops at put_StopTime, at the sink's end or on a
// write error, which keeps whole packets.

#include "kiv/platform/OleAuto.h"

#include <cstdint>
#include <mutex>
#include <string>

namespace kiv {
namespace capture {

class ContentRecorder {
public:
    explicit ContentRecorder(std::string path);
    ~ContentRecorder();
    ContentRecorder(const ContentRecorder&) = delete;
    ContentRecorder& operator=(const ContentRecorder&) = delete;

    /// 0: record from the next key frame. E_INVALIDARG for another time or
    /// a second start, E_FAIL when the file cannot be made.
    HRESULT put_StartTime(int64_t time);
    /// 0: stop now. E_INVALIDARG for another time.
    HRESULT put_StopTime(int64_t time);
    /// True once the recording has stopped (also when it never started).
    HRESULT get_RecordingStopped(bool& stopped) const;
    const std::string& path() const { return m_path; }

    // For the sink's writer.
    /// Whether the recording waits for its first key frame.
    bool waitsForKeyFrame() const;
    /// Takes the bytes from now on.
    void begin();
    /// Appends whole packets; a failed write stops the recording.
    void write(const uint8_t* data, size_t size);
    /// The sink has ended.
    void finish();

private:
    enum class State { Idle, Waiting, Recording, Stopped };
    void closeFile(); // with the lock

    const std::string m_path;
    mutable std::mutex m_lock;
    State m_state{State::Idle};
    int m_fd{-1};
    uint64_t m_size{0};
};

} // namespace capture
} // namespace kiv
