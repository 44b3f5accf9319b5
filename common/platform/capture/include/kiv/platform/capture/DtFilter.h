#pragma once
// The filter that takes the tags off protected content. Content here is never
// protected, so it passes every sample on unchanged: its input accepts any
// type and its output carries the input's type.

#include "kiv/platform/capture/TransInPlaceFilter.h"

namespace kiv {
namespace capture {

class DtFilter : public TransInPlaceFilter {
public:
    DtFilter();

protected:
    HRESULT checkInputType(const MediaType& type) override { return S_OK; }
    HRESULT transform(MediaSample& sample) override { return S_OK; }
};

} // namespace capture
} // namespace kiv
