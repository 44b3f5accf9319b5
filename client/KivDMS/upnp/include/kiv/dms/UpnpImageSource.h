#pragma once
// Where the image folder gets its pictures: the media server's bus endpoint
// answers with the image service's "Resize Image And Get Bytes From Id".

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <string>
#include <vector>

class UpnpImageSource {
public:
    using Bytes = std::vector<uint8_t>;
    virtual ~UpnpImageSource() = default;

    /// The picture mediumId resized to fit width x height in format (an
    /// extension with its dot); bytes is left empty when there is no such
    /// picture (the service answered 404). Other failures throw a VekException
    /// or another exception derived from std::exception.
    virtual void getImage(boost::shared_ptr<Bytes>& bytes, const std::wstring& mediumId, int32_t width,
                          int32_t height, const std::wstring& format, bool flag) = 0;
};
