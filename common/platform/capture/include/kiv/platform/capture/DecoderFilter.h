#pragma once
// The decoder the graph puts between a compressed output and an input that
// wants raw samples: input "XForm In" (MPEG-2 video or MPEG-1 audio), output
// "XForm Out" (YUY2 or RGB24, or PCM). Decoding runs on the streaming thread
// of the source.

#include "kiv/platform/capture/BaseFilter.h"
#include "kiv/platform/capture/StreamDecoder.h"

#include <memory>
#include <mutex>

namespace kiv {
namespace capture {

class DecoderFilter : public BaseFilter {
public:
    DecoderFilter();
    ~DecoderFilter() override;

    /// A decoder for that compressed type, or null: the graph's default factory.
    static FilterRef forType(const MediaType& compressed);

    HRESULT checkMediaType(const Pin& pin, const MediaType& type) override;
    std::vector<MediaType> mediaTypes(const Pin& pin) const override;
    void connected(Pin& pin, const MediaType& type) override;
    HRESULT receive(Pin& input, MediaSample& sample) override;
    void endOfStream(Pin& input) override;
    HRESULT stop() override;

private:
    Pin* m_input;
    Pin* m_output;
    std::mutex m_lock;
    std::unique_ptr<StreamDecoder> m_decoder;
};

} // namespace capture
} // namespace kiv
