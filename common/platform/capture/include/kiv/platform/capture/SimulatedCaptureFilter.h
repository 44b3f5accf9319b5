#pragma once
// A simulated analog capture card or webcam. A card takes "Analog Video In"
// and "Analog Audio In" from its crossbar and plays the channel that feeds
// its video input; a webcam plays one file of its own, over and over. Its
// outputs are either one program stream pin "MPEG-2 Program" (a card with a
// hardware encoder, read by a demultiplexer) or the raw pins "Video Capture"
// (YUY2 or RGB24, 720x480) and, for cards, "Audio Capture" (16-bit PCM,
// 48 kHz stereo), each played and decoded on its own streaming thread. A
// running card follows a new tuning or routing, and one without a signal
// runs on, waiting for one; only the end of a channel file ends its stream.

#include "kiv/platform/capture/BaseFilter.h"
#include "kiv/platform/capture/ChannelProvider.h"
#include "kiv/platform/capture/StreamingThreads.h"

#include <chrono>

namespace kiv {
namespace capture {

class SimulatedCaptureFilter : public BaseFilter, public ChannelProvider {
public:
    enum class Output { ProgramStream, Raw };

    /// An analog capture card.
    SimulatedCaptureFilter(std::wstring name, Output output);
    /// A webcam that loops file (raw video only).
    static std::shared_ptr<SimulatedCaptureFilter> webcam(std::wstring name, std::string file);
    /// A sound card that loops the audio of file (one raw pin "Audio Capture").
    static std::shared_ptr<SimulatedCaptureFilter> soundCard(std::wstring name, std::string file);
    ~SimulatedCaptureFilter() override;

    Output output() const { return m_output; }
    /// The raw picture size and audio format of the raw pins.
    static constexpr int kWidth = 720, kHeight = 480, kRate = 48000, kChannels = 2;
    /// The types of a raw pin: the sound's, or the picture's in each raw
    /// form. A real camera or card offers the same, so that whatever a graph
    /// builds on one builds on the other.
    static std::vector<MediaType> rawTypes(bool audio);

    std::vector<MediaType> mediaTypes(const Pin& pin) const override;
    HRESULT checkMediaType(const Pin& pin, const MediaType& type) override;
    std::string channelFileFor(const Pin& output) const override;
    bool isSource() const override { return m_output == Output::Raw; }
    HRESULT run() override;
    HRESULT stop() override;

private:
    SimulatedCaptureFilter(std::wstring name, std::string loopFile, bool sound);
    /// How often a running card looks again at what feeds it.
    static constexpr std::chrono::milliseconds kRetuneCheck{50};

    void play(Pin* pin, MediaType raw, std::chrono::steady_clock::time_point start);
    /// Waits until something other than file feeds the card; false when the
    /// card is being stopped.
    bool waitForAnotherFile(const std::string& file);
    std::string currentFile() const;

    const Output m_output;
    const std::string m_loopFile; // webcams: the file they loop; cards: empty
    Pin* m_videoIn{nullptr};
    Pin* m_videoOut{nullptr};
    Pin* m_audioOut{nullptr};
    StreamingThreads m_threads;
};

} // namespace capture
} // namespace kiv
