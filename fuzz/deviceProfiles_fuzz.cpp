// The media server's readers of outside XML: bytes as a downloaded
// device-profile file, matched against a few players, and the same bytes as
// a UPnP action document whose arguments are read, and as a Search's
// SortCriteria turned into the library's sort list.
#include "kiv/dms/DeviceInfoManager.h"
#include "kiv/dms/IXmlUtils.h"
#include "kiv/dms/UpnpContentDirectory.h"

#include "kiv/foundation/CRegistry.h"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

const std::string& folder()
{
    static const std::string path = [] {
        const std::string p = "/tmp/kiv-deviceProfiles-fuzz-" + std::to_string(::getpid());
        std::filesystem::create_directories(p);
        ::setenv("KIV_ROOT", p.c_str(), 1);
        CRegistry::getInstance()->setString(L"Software\\Dorvane\\Kiv", L"Version", L"2.1.0");
        CRegistry::getInstance()->setString(L"Software\\Dorvane\\Kiv", L"InstallDir", std::wstring(p.begin(), p.end()));
        return p;
    }();
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::string file = folder() + "/profiles.xml";
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
    DeviceInfoManager manager;
    if (manager.loadFile(std::wstring(file.begin(), file.end()))) {
        for (const char* player : {"", "Xbox", "Sony TV DLNADOC/1.50", "*"}) {
            const auto device = manager.getDeviceInfo(player);
            if (!device || device->getProfile().size() > bytes.size()) std::abort();
        }
    }

    IXML_Document* document = nullptr;
    const std::string text = bytes.substr(0, bytes.find('\0'));
    if (ixmlParseBufferEx(text.c_str(), &document) == IXML_SUCCESS && document) {
        for (const char* argument : {"ObjectID", "Filter", "device", "userAgent"}) {
            try {
                IXmlUtils::getDocumentNodeValue(document, argument);
            } catch (const IXmlUtils::Exception&) {
            }
        }
    }
    if (document) ixmlDocument_free(document);

    // Each character adds at most a blank, a direction and a comma.
    if (UpnpContentDirectory::sortByOf(text).size() > 8 * text.size() + 8) std::abort();
    return 0;
}
