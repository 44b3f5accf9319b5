#pragma once
// The library's stream decoder. Threads: the caller's control thread (opens,
// start, stop, seeks, queries), the buffer engine's reader thread (reads the
// input, paces, opens the next playlist entry) and processing thread (routes
// packets), and the pump thread that carries the transcoder's output to the
// output stream. The read/write lock guards the drivers, the medium and the
// descriptions: opens and transcoder changes write, everything else reads. A
// cut is asked for on the control thread and made by the reader thread, as a
// playlist step is.

#include "kiv/streamer/AdditionalDeviceInfo.h"
#include "kiv/streamer/ErrorInternal.h"
#include "kiv/streamer/Export.h"
#include "kiv/streamer/InputPacketBufferEngine.h"
#include "kiv/streamer/InputPluginDriver.h"
#include "kiv/streamer/MediumDescriptionInternal.h"
#include "kiv/streamer/Playlist.h"
#include "kiv/streamer/StreamDecoder.h"
#include "kiv/streamer/StreamDescriptionInternal.h"
#include "kiv/streamer/TranscoderPluginDriver.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/PCondMutex.h"
#include "kiv/foundation/PMutex.h"
#include "kiv/foundation/PReadWriteLock.h"
#include "kiv/foundation/PThread.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kiv::streamer {

class KIV_STREAMER_API StreamDecoderInternal : public StreamDecoder {
public:
    /// The buffer engine's limits until an input with video sets them again.
    static constexpr uint32_t kMaxBufferBytes = 25165824;
    static constexpr uint32_t kLowWaterBytes = 12582912;
    /// A step in packet time beyond this (microseconds) resets the pacing.
    static constexpr uint64_t kTimestampJumpUs = 5000000;

    explicit StreamDecoderInternal(OutputStream* output);
    ~StreamDecoderInternal() override;
    StreamDecoderInternal(const StreamDecoderInternal&) = delete;
    StreamDecoderInternal& operator=(const StreamDecoderInternal&) = delete;

    bool openPlaylist(const std::list<MediumDescription*>& media, bool audioOnly,
                      const std::list<AdditionalDeviceInfo*>& deviceInfos) override;
    bool open(const char* url, bool audioOnly, const char* pluginName) override;
    void close() override;
    Error* getError() override;
    bool start(double speed, uint64_t startTime, int stopPositionMs) override;
    bool stop() override;
    bool pause(bool dropBuffer) override;
    bool resume() override;
    PluginErrorCodes setTimePosition(uint64_t time) override;
    PluginErrorCodes setBytePosition(uint64_t offset) override;
    bool isSeekable() override;
    bool isServingDirectly() override;
    void setSpeed(double speed) override;
    double getSpeed() override;
    PluginErrorCodes getPosition(uint64_t& position) override;
    PluginErrorCodes resetPosition(uint64_t time) override;
    void setAheadBufferTime(int ms) override;
    int getAheadBufferTime() override;
    InputStreamDescription* getInputStreamDescription() override;
    OutputStreamDescription* getOutputStreamDescription() override;
    MediumDescription* getMediumDescription() override;
    bool skipAudioDecoding() override;
    bool skipVideoDecoding() override;
    bool isSkippingDecoding() override;
    bool setVideoDecodingMode(DecodingMode::DecodingMode mode) override;
    bool getInputBufferStatus(unsigned& a, unsigned& b, unsigned& c, unsigned& d) override;
    void setInputEventCallback(InputEventCallback callback, void* user) override;
    std::wstring getPluginChain() override;
    std::wstring getBufferStatus() override;
    bool isSingleInstance() override;
    void setOutputStream(OutputStream* output) override;
    const char* getRecording() override;
    void setRecording(const char* recording) override;
    void setPluginsFolder(const char* folder) override;
    void setOption(int32_t option) override;
    void useBuffer(bool on) override;
    void setMaxBufferSize(unsigned bytes) override;
    bool isInputComplete() override;
    unsigned getDurationOverride() override;
    void setDurationOverride(unsigned ms) override;
    bool cutTo(const char* url) override;

    /// A usable pacing speed: one not above 0, or not a finite number, is 1.
    static double sanitizeSpeed(double speed);
    /// The milliseconds to sleep so that at most half of aheadMs stays
    /// ahead, or 0 when the input is not more than aheadMs ahead; computed
    /// in signed arithmetic, so an input behind real time never waits.
    static int64_t pacingWait(uint64_t mediaMs, uint64_t wallMs, int aheadMs, double speed, int64_t* lead = nullptr);

private:
    /// After a successful seek (position and locks held by the caller).
    void restartAfterSeek(uint64_t position);
    enum class Stage { Demuxer, Decoder };

    /// With newInput, a fresh input plug-in even where the running one is
    /// a single instance that would otherwise be updated.
    bool openItem(MediumDescription* medium, Error* error, const char* pluginName, bool fromReader,
                  bool newInput = false);
    /// Sets or removes "Recording" on medium.
    void applyRecording(MediumDescription* medium);
    /// Ends a pipeline that may still be running: reader, processing and
    /// pump threads are gone afterwards.
    void haltPipeline();
    /// Stops the transcoder, waits for the pump thread, then deletes the
    /// transcoder (write lock).
    void dropTranscoder();
    /// Adds the demuxer or decoder stage for the input's description; 0 or
    /// the transcoder driver's code.
    int addTranscoder(Stage stage, OutputStreamDescriptionInternal& source);
    /// The transcoder stage again, for the input's current description.
    void rebuildTranscoder();
    /// Starts the pump thread unless one runs; nothing without transcoder.
    void startPump();
    /// Waits for the pump thread to end; its transcoder must be stopped.
    void joinPump();
    int pumpPackets(PThreadArg);
    bool needsDecoder(OutputStreamDescription* description, bool consultSkips);
    /// The input's output description, adjusted for audio-only; null without input.
    std::unique_ptr<OutputStreamDescriptionInternal> inputOutputDescription();

    bool getInputPacket(SamplePacketInternal* packet);
    void writePacket(SamplePacketInternal* packet);
    /// Pacing of one packet, under the read lock of getInputPacket.
    /// Returns the milliseconds to sleep before the packet goes on.
    int64_t pace(SamplePacketInternal* packet);
    /// Media time and wall time both count from this packet on.
    void restartPacing(uint64_t time);
    /// On the reader thread: the input replaced by the cut's medium, packet
    /// made the STREAM_CHANGED marker; false when the medium does not open.
    bool cutOver(MediumDescriptionInternal& medium, SamplePacketInternal* packet);
    /// A block of silence in m_silence's format from m_silenceAt on, up to
    /// the end of the cut's last picture.
    void fillSilence(SamplePacketInternal* packet);
    /// Notes the time of a picture or sound handed on towards the output.
    void noteHandedOn(SamplePacket* packet);
    static void inputEventHandler(InputEvent::InputEvent event, int a, int b, void* user);

    std::unique_ptr<MediumDescriptionInternal> m_medium;
    std::unique_ptr<OutputStreamDescriptionInternal> m_inputPacketsDescription;
    std::unique_ptr<Playlist> m_playlist;
    std::unique_ptr<InputPluginDriver> m_inputDriver;
    std::unique_ptr<TranscoderPluginDriver> m_transcoderDriver;
    /// What the transcoder was given; it outlives the transcoder driver.
    std::unique_ptr<InputStreamDescription> m_transcoderInput;
    std::unique_ptr<RequestedStreamDescriptionInternal> m_transcoderRequested;
    std::unique_ptr<PThread> m_pumpThread;
    /// Guards starting and joining the pump thread.
    PMutex m_pumpMutex{false};
    /// Guards m_outputDescriptionHolder.
    PMutex m_holderMutex{false};
    std::atomic<bool> m_pumpRunning{false};
    std::atomic<OutputStream*> m_outputStream;
    ErrorInternal m_error;
    std::atomic<InputEventCallback> m_eventCallback{nullptr};
    std::atomic<void*> m_eventUser{nullptr};
    std::atomic<bool> m_inputComplete{false};
    std::unique_ptr<InputPacketBufferEngine> m_bufferEngine;
    /// The engine runs (between a run and a stop).
    std::atomic<bool> m_engineRunning{false};
    PMutex m_readMutex{true};
    PMutex m_outputMutex{true};
    /// Held by the pump thread while it hands a packet to the output; a
    /// mutex of its own, as the processing thread may wait in the
    /// transcoder's write, under m_outputMutex, for the pump to read.
    PMutex m_pumpOutputMutex{false};
    PMutex m_positionMutex{false};
    std::atomic<double> m_speed{1.0};
    std::atomic<bool> m_rateControlEnabled{true};
    std::atomic<bool> m_paceAudio{false};
    /// Pacing state; the reader thread's, reset by seeks through m_pacingStarted.
    uint64_t m_lastTime{0};
    uint64_t m_firstTime{0};
    uint64_t m_startTick{0};
    uint64_t m_timeOffset{0};
    std::atomic<bool> m_pacingStarted{false};
    std::atomic<int> m_aheadBufferTime{3000};
    /// Seeks so far: a pacing wait that sees it change ends at once.
    std::atomic<uint64_t> m_seekCount{0};
    /// The medium a cut goes to, until the reader takes it (m_cutMutex).
    std::unique_ptr<MediumDescriptionInternal> m_cutMedium;
    PMutex m_cutMutex{false};
    /// A cut waits for the reader: a pacing wait that sees it ends at once.
    std::atomic<bool> m_cutPending{false};
    /// After a cut the medium runs until the stop: no playlist step and no
    /// stop position ends it.
    std::atomic<bool> m_cutDone{false};
    /// From a cut's start until its marker is handed on: packets of the last
    /// input that a thread still holds go nowhere.
    std::atomic<bool> m_droppingOld{false};
    /// The latest time of a picture or sound handed on (microseconds): a
    /// cut's medium continues from it, not from what was read ahead.
    std::atomic<uint64_t> m_handedOnTime{0};
    /// After a cut of a stream with sound: the raw sound's format, which
    /// goes on as silence beside the cut's pictures, since a muxer holds the
    /// pictures back while a stream it interleaves gets nothing. Set by the
    /// reader under the write lock.
    std::unique_ptr<OutputStreamDescriptionInternal> m_silence;
    /// The reader's: the silence is made up to the end of the last picture
    /// (times of the cut's medium).
    uint64_t m_silenceAt{0};
    uint64_t m_picturesUntil{0};
    /// The pacing wait's slice, in which it notices a seek.
    static constexpr int64_t kPaceSliceMs = 50;
    std::atomic<bool> m_audioOnly{false};
    PReadWriteLock m_lock;
    std::atomic<bool> m_skipAudio{false};
    std::atomic<bool> m_skipVideo{false};
    std::atomic<bool> m_servingDirectly{false};
    /// Set by stop, cleared by start; the pacing sleeps on it.
    PCondMutex m_stopEvent{false};
    std::string m_recording;
    PMutex m_recordingLock{false};
    std::shared_ptr<CBBLog> m_logger;
    std::unique_ptr<OutputStreamDescriptionInternal> m_outputDescriptionHolder;
    std::vector<AdditionalDeviceInfo*> m_deviceInfos;
};

} // namespace kiv::streamer
