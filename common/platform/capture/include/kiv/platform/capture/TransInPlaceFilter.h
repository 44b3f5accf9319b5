#pragma once
// A filter with one input "Input" and one output "Output" that passes every
// sample on unchanged after transform() has seen it. The output carries the
// type the input connected with.

#include "kiv/platform/capture/BaseFilter.h"

namespace kiv {
namespace capture {

class TransInPlaceFilter : public BaseFilter {
public:
    explicit TransInPlaceFilter(std::wstring name);

    Pin* inputPin() const { return m_input; }
    Pin* outputPin() const { return m_output; }

    HRESULT checkMediaType(const Pin& pin, const MediaType& type) override;
    std::vector<MediaType> mediaTypes(const Pin& pin) const override;
    HRESULT receive(Pin& input, MediaSample& sample) override;

protected:
    /// Whether the input accepts type.
    virtual HRESULT checkInputType(const MediaType& type) = 0;
    /// Sees a sample before it goes on; a failure stops it here.
    virtual HRESULT transform(MediaSample& sample) = 0;
    /// The types the input proposes while the output is free.
    virtual std::vector<MediaType> inputTypes() const { return {}; }

private:
    Pin* m_input;
    Pin* m_output;
};

} // namespace capture
} // namespace kiv
