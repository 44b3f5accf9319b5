#pragma once
// The page audio capture. This platform installs no hooks into the page's
// sound output: the page engine plays its sound itself, and the capture
// delivers silence of the stream's format in real time. Sound that reaches
// ReceiveBuffer replaces the silence until restartSilence.

#include "kiv/webpagesource/WebAudioCapture.h"

#include "kiv/foundation/PCondMutex.h"
#include "kiv/foundation/PMutex.h"
#include "kiv/foundation/PThread.h"
#include "kiv/streamer/InterleavedPacketQueue.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace kiv::webpagesource {

class WebAudioCaptureWin : public WebAudioCapture {
public:
    static constexpr int kSampleRate = 44100;
    static constexpr int kChannels = 2;
    static constexpr int kBitsPerSample = 16;
    static constexpr int64_t kBitRate = 1411200;
    static constexpr int64_t kPacketSize = 8192;
    static constexpr int kPacketDuration = 46439;

    /// Registers the process's one capture; throws std::logic_error
    /// "WebAudioCaptureWin instance already created" when one exists.
    explicit WebAudioCaptureWin(kiv::streamer::InterleavedPacketQueue* queue);
    /// Stops the silence and removes the registration.
    ~WebAudioCaptureWin() override;
    WebAudioCaptureWin(const WebAudioCaptureWin&) = delete;
    WebAudioCaptureWin& operator=(const WebAudioCaptureWin&) = delete;

    /// The registered capture; throws std::logic_error when there is none.
    static WebAudioCaptureWin* getInstance();

    bool init() override;
    void fillOutputStreamDescription(kiv::streamer::OutputStreamDescription* description) override;
    /// Sets the pacing origin; silence until sound arrives.
    using WebAudioCapture::start;
    bool start(uint32_t startTick) override;
    /// Ends the silence; sound is ignored until the next start.
    void stop() override;
    bool isReceivingAudio() override { return m_receiving.load(); }
    int getLatency() override { return m_latency; }
    int getPacketDuration() override { return kPacketDuration; }

    /// Takes size bytes of a player's sound as one packet; dropped with a
    /// warning when the queue is full.
    virtual void ReceiveBuffer(const unsigned char* data, int size);
    /// A player went quiet: silence resumes (at most one silence thread runs).
    void restartSilence();

private:
    int beforeCaptureThread(PThreadArg);
    /// Queues one silent packet, waiting while the queue is full unless stopped.
    void sendSilence();
    /// The next time stamp for a packet of size bytes; counts the packet.
    uint64_t nextTime(int64_t size);
    void startSilenceThread();
    /// The caller holds the thread lock.
    void startSilenceThreadLocked();

    kiv::streamer::InterleavedPacketQueue* m_queue;
    /// Never reset: time stamps go on across stop and start.
    uint64_t m_packetCounter{0};
    uint32_t m_startTick{0};
    std::atomic<uint64_t> m_lastTime{0};
    std::atomic<bool> m_receiving{false};
    std::unique_ptr<PThread> m_silenceThread;
    /// A silence thread is running; under the thread lock.
    std::atomic<bool> m_silenceRunning{false};
    /// Guards the packet counter, so that sound and silence never share a stamp.
    PMutex m_receivingLock;
    /// Guards the silence thread object.
    PMutex m_threadLock;
    /// Its flag stops the silence and makes ReceiveBuffer ignore data.
    PCondMutex m_stop{false};
    int m_latency{0};
};

} // namespace kiv::webpagesource
