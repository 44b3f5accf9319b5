#pragma once
// The video control: builds a TV graph from one active input (an analog
// tuner, or a digital network provider with the catalogue's digital tuner),
// its active features (encoders: an analog card's program stream output) and
// its active outputs (the stream buffer sink), and runs, stops and takes it
// apart. It renders neither video nor audio itself.
//
// An encoder builds only with a tuner of its own card (the same device path
// up to its last '#') or when the catalogue marks it stand-alone. Filters
// added before a failing step stay in the graph until Decompose.

#include "kiv/platform/OleAuto.h"
#include "kiv/platform/capture/DeviceCatalogue.h"
#include "kiv/platform/capture/FilterGraph.h"
#include "kiv/platform/capture/StreamBufferSink.h"
#include "kiv/platform/capture/TuningSpace.h"

#include <memory>
#include <string>
#include <vector>

namespace kiv {
namespace capture {

/// One input, feature or output of the control.
struct VideoControlItem {
    Guid classId;          ///< kClassEncoderFeature, kClassStreamBufferSink, or the device category
    std::wstring name;
    DeviceMoniker device;  ///< inputs and features
};

class VideoControl {
public:
    enum State { kUnbuilt = -1, kStopped = 0, kPaused = 1, kPlaying = 2 };

    VideoControl();
    ~VideoControl();
    VideoControl(const VideoControl&) = delete;
    VideoControl& operator=(const VideoControl&) = delete;

    HRESULT get_State(int32_t& state) const;

    /// The catalogue's inputs of a category (tvtuner or BDA network provider).
    HRESULT get_InputsAvailable(const Guid& category, std::vector<VideoControlItem>& out) const;
    HRESULT put_InputActive(const VideoControlItem& input);
    HRESULT get_InputActive(VideoControlItem& out) const;
    /// The active input's device filter (the digital tuner behind a network
    /// provider), or null.
    FilterRef inputFilter() const { return m_haveInput ? m_inputFilter : FilterRef(); }
    /// Tunes the active input: the VARIANT (VT_BYREF) points at a TuneRequest.
    HRESULT View(const VARIANT& tuneRequest);

    /// One encoder feature per catalogue encoder, then per multiplexer that
    /// is not also an encoder.
    HRESULT get_FeaturesAvailable(std::vector<VideoControlItem>& out) const;
    HRESULT put_FeaturesActive(const std::vector<VideoControlItem>& features);
    HRESULT get_FeaturesActive(std::vector<VideoControlItem>& out) const;
    /// The stream buffer sink.
    HRESULT get_OutputsAvailable(std::vector<VideoControlItem>& out) const;
    HRESULT put_OutputsActive(const std::vector<VideoControlItem>& outputs);
    HRESULT get_OutputsActive(std::vector<VideoControlItem>& out) const;
    /// The sink of the stream buffer output (the same object for each build).
    std::shared_ptr<StreamBufferSink> get_SBESink() const { return m_sink; }

    HRESULT Build();
    HRESULT Run();
    HRESULT Pause();
    HRESULT Stop();
    HRESULT Decompose();
    HRESULT DisableAudio();
    HRESULT DisableVideo();
    HRESULT put_Enabled(bool enabled);
    /// The graph; E_FAIL while unbuilt.
    HRESULT get_Graph(FilterGraph** graph);

    /// Makes a control as the platform's object factory would; fails while
    /// setCreationFails(true) is in force (for callers' error paths).
    static HRESULT create(std::unique_ptr<VideoControl>& out);
    static void setCreationFails(bool fails);

private:
    bool analogInput() const;

    std::unique_ptr<FilterGraph> m_graph;
    State m_state{kUnbuilt};
    bool m_haveInput{false};
    VideoControlItem m_input;
    FilterRef m_inputFilter; // bound when the input becomes active, kept across builds
    std::vector<VideoControlItem> m_features;
    std::vector<VideoControlItem> m_outputs;
    std::shared_ptr<StreamBufferSink> m_sink;
    bool m_audioDisabled{false}, m_videoDisabled{false}, m_enabled{true};
};

} // namespace capture
} // namespace kiv
