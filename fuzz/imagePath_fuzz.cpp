// The image folder's request paths as any LAN host may send them: the path
// is parsed, looked up among the issued ids, and the bytes that a valid one
// fetches are read back through seeks of arbitrary offsets.
#include "kiv/dms/UpnpWebImage.h"

#include <boost/make_shared.hpp>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

class FixedSource : public UpnpImageSource {
public:
    void getImage(boost::shared_ptr<Bytes>& bytes, const std::wstring& mediumId, int32_t, int32_t,
                  const std::wstring&, bool) override
    {
        if (mediumId == L"missing") {
            bytes.reset();
            return;
        }
        bytes = boost::make_shared<Bytes>(100 + mediumId.size(), 0x5a);
    }
};

UpnpWebImage& folder()
{
    static UpnpWebImage images("/images/", boost::make_shared<FixedSource>());
    static bool issued = false;
    if (!issued) {
        for (const char* id : {"1", "F*/a/b.jpg", "missing", "http://h/x.png", "dir/x.y"})
            images.getImageUrl(id, 16, 16, ".jpg", false);
        issued = true;
    }
    return images;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 9)
        return 0;
    int64_t offset;
    std::memcpy(&offset, data, sizeof offset);
    const int origin = data[8] % 4;
    const std::string path(reinterpret_cast<const char*>(data) + 9, size - 9);

    UpnpWebImage& images = folder();
    UpnpFileInfo* info = UpnpFileInfo_new();
    if (images.getInfo(nullptr, path.c_str(), info) == 0) {
        if (void* handle = images.open(nullptr, path.c_str(), UPNP_READ)) {
            char buffer[64];
            images.read(handle, buffer, sizeof buffer);
            images.seek(handle, static_cast<off_t>(offset), origin);
            while (images.read(handle, buffer, sizeof buffer) > 0) {
            }
            images.close(handle);
        }
    }
    UpnpFileInfo_delete(info);
    return 0;
}
