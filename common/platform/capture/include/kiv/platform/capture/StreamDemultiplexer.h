#pragma once
// The MPEG-2 demultiplexer of the layer: its input "MPEG-2 Stream" takes a
// program or transport stream from a channel source; output pins are created
// by name with a fixed media type and mapped to an elementary stream id
// (0xE0.. video, 0xC0.. audio). While the graph runs, each connected, mapped
// output has its own streaming thread that plays its stream of the tuned
// channel file at the pace of its time stamps, then signals the end of stream.
// An upstream that is no channel provider (a card's software encoder) pushes
// its packets instead: each goes at once to the output mapped to its stream
// id, and its end of stream to every output.

#include "kiv/platform/capture/BaseFilter.h"
#include "kiv/platform/capture/StreamingThreads.h"

#include <chrono>
#include <vector>

namespace kiv {
namespace capture {

class StreamDemultiplexer : public BaseFilter {
public:
    StreamDemultiplexer();
    ~StreamDemultiplexer() override;

    /// Adds an output pin; E_INVALIDARG for an empty or taken name.
    virtual HRESULT createOutputPin(const std::wstring& name, const MediaType& type, Pin** pin);
    /// Maps a created output to a stream id; E_INVALIDARG for an unknown pin.
    virtual HRESULT mapStreamId(const std::wstring& pinName, uint32_t streamId);
    Pin* inputPin() const { return m_input; }

    std::vector<MediaType> mediaTypes(const Pin& pin) const override;
    HRESULT checkMediaType(const Pin& pin, const MediaType& type) override;
    bool isSource() const override { return true; }
    HRESULT run() override;
    HRESULT stop() override;
    HRESULT receive(Pin& input, MediaSample& sample) override;
    void endOfStream(Pin& input) override;

private:
    struct Output {
        Pin* pin{nullptr};
        MediaType type;
        int streamId{-1};
    };
    void play(Output output, std::string file, std::chrono::steady_clock::time_point start);

    Pin* m_input;
    std::vector<Output> m_outputs;
    StreamingThreads m_threads;
};

} // namespace capture
} // namespace kiv
