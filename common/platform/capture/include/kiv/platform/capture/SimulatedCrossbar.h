#pragma once
// A simulated crossbar: inputs and outputs of physical types, each video
// output routed to one video input and each audio output to one audio input.
// Crossbars chain: an input may be fed by another crossbar's output.

#include "kiv/platform/capture/BaseFilter.h"
#include "kiv/platform/capture/ChannelProvider.h"
#include "kiv/platform/capture/CrossbarControl.h"

#include <mutex>

namespace kiv {
namespace capture {

constexpr long kPhysicalVideoComposite = 2;
constexpr long kPhysicalVideoSVideo = 3;
constexpr long kPhysicalAudioLine = 4097;
constexpr long kPhysicalVideoDecoder = 0x800;
constexpr long kPhysicalAudioDecoder = 0x1007;

class SimulatedCrossbar : public BaseFilter, public ChannelProvider, public CrossbarControl {
public:
    struct Connector {
        std::wstring name;
        long physicalType;
    };

    /// The usual card: video tuner, composite and S-Video, audio tuner and
    /// line in; the video and audio decoder outputs, routed to the tuner.
    explicit SimulatedCrossbar(std::wstring name);
    SimulatedCrossbar(std::wstring name, std::vector<Connector> inputs, std::vector<Connector> outputs);

    /// Routes an output to an input (indexes among the inputs and outputs);
    /// E_INVALIDARG out of range or across video and audio.
    HRESULT route(long output, long input) override;
    /// S_OK for an output and an input of the same kind (video or audio).
    HRESULT canRoute(long output, long input) override;
    /// Video tuner and audio tuner belong together, the other video inputs
    /// with the first audio line input, a video output with the first audio
    /// output (and each the other way round).
    HRESULT relatedPin(bool isInput, long index, long& related) override;
    /// The input an output is routed to, -1 when none.
    long routedTo(long output) const;

    HRESULT pinCounts(long& outputs, long& inputs) override;
    HRESULT pinPhysicalType(bool isInput, long index, long& physicalType) override;
    std::vector<MediaType> mediaTypes(const Pin& pin) const override;
    HRESULT checkMediaType(const Pin& pin, const MediaType& type) override;
    std::string channelFileFor(const Pin& output) const override;

private:
    static bool isAudio(long physicalType) { return physicalType >= 0x1000; }

    std::vector<Connector> m_inputs, m_outputs;
    std::vector<Pin*> m_inputPins, m_outputPins;
    mutable std::mutex m_lock;
    std::vector<long> m_routes;
};

} // namespace capture
} // namespace kiv
