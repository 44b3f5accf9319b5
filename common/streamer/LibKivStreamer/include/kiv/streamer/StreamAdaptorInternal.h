#pragma once
// The library's stream adaptor. Every transcoder stage owns the input and
// requested descriptions its driver was initialised with, so they live
// exactly as long as the driver that points at them.

#include "kiv/streamer/StreamAdaptor.h"
#include "kiv/streamer/StreamDescriptionInternal.h"
#include "kiv/streamer/TranscoderPluginDriver.h"

#include "kiv/foundation/PMutex.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace kiv::streamer {

class KIV_STREAMER_API StreamAdaptorInternal : public StreamAdaptor {
public:
    /// Milliseconds of a monotonic clock, cut to 32 bits.
    using Clock = std::function<uint32_t()>;
    /// How long the "Resuming" overlay shows after a seek.
    static constexpr uint32_t kOverlayMs = 8000;

    explicit StreamAdaptorInternal(OutputStream* output);
    ~StreamAdaptorInternal() override;

    void write(SamplePacket* packet) override;
    void resetPosition(uint64_t position) override;
    int init(InputStreamDescription* input, RequestedStreamDescription* requested, StreamAdaptorProfile* profile,
             bool convertRawFormats) override;
    void close() override;
    int adapt(InputStreamDescription* input) override;
    bool start() override;
    StreamDecoder* setDecoder(StreamDecoder* decoder) override;
    void getOutputStreamDescription(OutputStreamDescription* out) override;
    std::wstring getChainDescription() override;
    void setPluginsFolder(const char* folder) override;

    /// Replaces the tick count that times the overlay.
    void setClock(Clock clock) { m_clock = std::move(clock); }
    bool isOverlayActive() const { return m_overlayActive; }

private:
    /// A driver with the descriptions it points at.
    struct Stage {
        std::unique_ptr<InputStreamDescriptionInternal> input;
        std::unique_ptr<RequestedStreamDescription> requested;
        std::unique_ptr<MediumDescriptionInternal> medium;
        std::unique_ptr<TranscoderPluginDriver> driver;
        ~Stage() { driver.reset(); }
    };

    int adaptCore(InputStreamDescription* input, bool reAdapt);
    void addAudioResampler(InputStreamDescription* input);
    int addRescale(std::unique_ptr<InputStreamDescriptionInternal> in);
    int addCrop(std::unique_ptr<InputStreamDescriptionInternal> in);
    /// Appends a transcoder of the role that makes in's pictures w x h in
    /// pixelFormat; 0, or the driver's error code (nothing appended).
    int addStage(const wchar_t* role, std::unique_ptr<InputStreamDescriptionInternal> in, int w, int h,
                 int pixelFormat);
    int addOverlay(uint64_t position);
    void removeOverlay();
    /// Writes packet into the stage and takes one frame out; null (the
    /// empty packet released) when the stage delivers nothing.
    static SamplePacket* passThrough(Stage& stage, SamplePacket* packet);
    /// A new input description with the content of the output description.
    std::unique_ptr<InputStreamDescriptionInternal> inputFromOutput();
    static std::unique_ptr<InputStreamDescriptionInternal> copyOfInput(InputStreamDescription* input);
    /// A new requested description from an output description of ours.
    static std::unique_ptr<RequestedStreamDescription> requestedFrom(OutputStreamDescription* output);

    StreamDecoder* m_decoder{nullptr};
    std::vector<std::unique_ptr<Stage>> m_chain;
    OutputStream* m_output{nullptr};
    std::unique_ptr<OutputStreamDescription> m_outputDescription;
    std::unique_ptr<OutputStreamDescription> m_target;
    StreamAdaptorProfile* m_profile{nullptr};
    std::unique_ptr<Stage> m_overlay;
    bool m_overlayActive{false};
    uint32_t m_overlayStart{0};
    std::unique_ptr<Stage> m_resampler;
    PMutex m_lock{true};
    Clock m_clock;
};

} // namespace kiv::streamer
