#pragma once
// The engine of one stream: the playlist, the device profile and the chain
// built from them, from the back: output manager, stream adaptor, stream
// decoder. It runs, pauses, seeks and stops the chain; a medium that cannot
// be opened is replaced by an error medium that draws why. It also runs the
// decoder alone for a direct recording by the input plug-in, and opens
// media for their properties and for device detection.

#include "kiv/streamerclient/EncodingProfileAdaptation.h"
#include "kiv/streamerclient/EncodingProfileInternal.h"
#include "kiv/streamerclient/OutputManager.h"
#include "kiv/streamerclient/ThumbnailProcessor.h"

#include "kiv/streamer/MediumDescriptionInternal.h"
#include "kiv/streamer/StreamAdaptor.h"
#include "kiv/streamer/StreamDecoder.h"
#include "kiv/streamer/StreamerEngine.h"

#include "kiv/foundation/PMutex.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kiv::streamerclient {

class StreamerEngineImpl : public kiv::streamer::StreamerEngine {
public:
    using MediumPtr = std::shared_ptr<kiv::streamer::MediumDescription>;

    StreamerEngineImpl();
    /// The same with a frame grab that waits thumbnailTimeoutMs instead of
    /// kThumbnailTimeoutMs (a test of a medium without pictures then does
    /// not wait 10 s).
    explicit StreamerEngineImpl(int thumbnailTimeoutMs);
    ~StreamerEngineImpl() override;
    StreamerEngineImpl(const StreamerEngineImpl&) = delete;
    StreamerEngineImpl& operator=(const StreamerEngineImpl&) = delete;

    int start() override;
    void stop() override;
    int run(double rate, uint64_t startPosition, uint64_t stopPosition) override;
    int pause() override;
    int resume() override;
    int seek(uint64_t position) override;
    int seekBytes(uint64_t offset) override;
    int resetPosition(uint64_t position) override;
    int setRate(double rate) override;
    int getPosition(uint64_t& position) override;

    void setDeviceProfile(const std::wstring& destination, const VARIANT& settings, const VARIANT& deviceLimits,
                          bool audioOnly);
    void addMedium(const MediumPtr& medium) { m_playlist.push_back(medium); }
    void setPositions(int32_t startMs, int32_t stopMs)
    {
        m_startPosition = startMs;
        m_stopPosition = stopMs;
    }
    void setStreamNumbers(int32_t streamNumber, int32_t streamOptionNumber)
    {
        m_streamNumber = streamNumber;
        m_streamOptionNumber = streamOptionNumber;
    }
    void setTotalDuration(uint64_t ms) { m_totalDuration = ms; }
    uint64_t getTotalDuration() const { return m_totalDuration; }
    /// The playlist's index that the stream starts from.
    void setCurrentIndex(int32_t index) { m_currentIndex = index; }
    int32_t getCurrentIndex() const { return m_currentIndex; }
    void clearPlaylist() { m_playlist.clear(); }
    int stopStream();
    /// Tells the viewer of a running stream why it ends: the stream cuts
    /// over to the error picture of reason (UTF-8) on the same output, which
    /// runs until the engine stops. False when there is no viewer to tell (no
    /// stream runs, a recording, a medium served directly): nothing changes.
    bool cutToCard(const std::string& reason);
    kiv::streamer::OutputStreamDescription* getOutputDescription();
    int openMediumForInfo(const char* url, kiv::streamer::MediumDescription*& medium,
                          kiv::streamer::InputStreamDescription*& input);
    bool detectWebcams(const std::wstring& login);
    bool detectTVTuners();
    /// One picture of the video at url (BGR24, bottom-up) and its header;
    /// medium belongs to the decoder, which stays open. 0 with a picture; 1
    /// when the medium cannot be opened or has no video; 2 when the decoder
    /// cannot start or no picture comes; the grabber's code when it refuses
    /// the pixel format.
    int extractVideoThumbnailAndDescription(const char* url, uint32_t wantedMs, bool given,
                                            std::vector<uint8_t>& picture,
                                            std::array<uint8_t, ThumbnailProcessor::kHeaderSize>& header,
                                            kiv::streamer::MediumDescription*& medium,
                                            std::unique_ptr<kiv::streamer::InputStreamDescription>& input);
    /// How long a frame grab waits for its picture.
    static constexpr int kThumbnailTimeoutMs = 10000;
    /// How far ahead of real time the input may run when the profile names
    /// no "aheadBufferTime": what a player reads before its first picture.
    static constexpr int kDefaultAheadMs = 8000;
    /// This engine's wait for a grabbed picture, in milliseconds.
    int thumbnailTimeoutMs() const { return m_thumbnailTimeoutMs; }

    /// Why medium failed to open, for the player and the logs (URLs
    /// redacted, a local file by its name only).
    static std::string openFailureReason(kiv::streamer::MediumDescription* medium, int code,
                                         const std::string& message);
    /// Why the last start failed with kiv::foundation::kMediumUnreadable.
    const std::string& startFailure() const { return m_startFailure; }

    EncodingProfileInternal* getProfile() { return m_profile.get(); }
    OutputManager* getOutputManager() { return m_outputManager.get(); }
    /// The medium the output delivers: the output plug-in's, the decoder's
    /// for a direct recording; null without a chain.
    kiv::streamer::MediumDescription* getOutputMedium();
    kiv::streamer::StreamDecoder* getDecoder() { return m_decoder.get(); }
    const std::vector<MediumPtr>& getPlaylist() const { return m_playlist; }
    bool isRunning() const { return m_running; }

private:
    int setupStreamerEngine(bool noSkip);
    int setupInputRecording();
    void stopOutputPlugins();
    std::list<kiv::streamer::MediumDescription*> mediaList() const;
    bool detect(const char* name, const std::string& login);

    const int m_thumbnailTimeoutMs;
    int32_t m_streamNumber{0};
    std::wstring m_localAddress;
    std::vector<MediumPtr> m_playlist;
    int32_t m_currentIndex{0};
    int32_t m_startPosition{0};
    int32_t m_stopPosition{0};
    uint64_t m_totalDuration{0};
    PMutex m_lock{true};
    int32_t m_streamOptionNumber{0};
    std::unique_ptr<EncodingProfileInternal> m_profile;
    std::unique_ptr<EncodingProfileAdaptation> m_adaptation;
    /// The output medium of a direct recording is the decoder's own.
    kiv::streamer::MediumDescription* m_outputMedium{nullptr};
    /// Declared before the decoder that writes to it, so that it outlives it.
    std::unique_ptr<ThumbnailProcessor> m_grabber;
    std::unique_ptr<kiv::streamer::StreamDecoder> m_decoder;
    std::unique_ptr<OutputManager> m_outputManager;
    std::unique_ptr<kiv::streamer::StreamAdaptor> m_adaptor;
    std::atomic<bool> m_running{false};
    std::string m_startFailure;
};

} // namespace kiv::streamerclient
