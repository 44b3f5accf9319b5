#pragma once
// Binary content (an image, say): a MIME type and its own copy of the bytes.

#include "kiv/zumlet/ZumletContent.h"
#include "kiv/zumlet/ZumletText.h"

#include <vector>

namespace kiv::zumlet {

class ZumletBinaryImpl : public ZumletBinary {
public:
    /// A negative length or a null pointer gives no bytes.
    ZumletBinaryImpl(const char* type, int length, const void* data) : mimeType(zumletText(type))
    {
        if (length > 0 && data)
            bytes.assign(static_cast<const unsigned char*>(data), static_cast<const unsigned char*>(data) + length);
    }
    int length() const { return static_cast<int>(bytes.size()); }

    std::string mimeType;
    std::vector<unsigned char> bytes;
};

} // namespace kiv::zumlet
