// The capture plug-in's readers of downloaded text: a device definition file
// (as it would arrive from the download server) read and looked up, and the
// URL helpers (splitting, percent coding) on the same bytes.
#include "kiv/foundation/CRegistry.h"
#include "kiv/foundation/HttpDownloads.h"
#include "kiv/platform/Text.h"
#include "kiv/tunercapture/DeviceDefinitionParser.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

/// A private root with an installation folder that holds the file read.
const std::string& installFolder()
{
    static const std::string folder = [] {
        char pattern[] = "/tmp/kiv-definitions-fuzz-XXXXXX";
        const std::string root = mkdtemp(pattern) ? pattern : "/tmp";
        setenv("KIV_ROOT", root.c_str(), 1);
        setenv("HOME", root.c_str(), 1);
        CRegistry::getInstance()->setString(L"Software\\Dorvane\\Kiv", L"InstallDir",
                                            kiv::platform::utf8ToWide(root + "/"));
        return root;
    }();
    return folder;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    {
        std::ofstream out(installFolder() + "/DeviceDefinitions.xml", std::ios::binary | std::ios::trunc);
        out << bytes;
    }
    DeviceDefinitionParser parser;
    parser.parseDeviceDefinitionFileWithPath(L"DeviceDefinitions.xml");
    for (const DeviceDefinition& definition : parser.definitions()) {
        DeviceDefinition found;
        if (parser.getDeviceDefinition(definition.captureName, definition.deviceId, found) != 0)
            __builtin_trap(); // every record read can be found again
        if (definition.hasEncoderPlaceholder && (!definition.filters.empty() || !definition.connections.empty()))
            __builtin_trap();
    }

    const std::wstring text = kiv::platform::utf8ToWide(bytes);
    std::wstring path, host, scheme;
    uint32_t port = 0;
    splitUrl(text, path, host, port, scheme);
    if (port == 0)
        __builtin_trap();
    urlDecode(text);
    // Encoding then decoding gives the text back (as its UTF-8 round trip).
    const std::wstring plain = kiv::platform::utf8ToWide(kiv::platform::wideToUtf8(text));
    if (urlDecode(urlEncode(plain)) != plain)
        __builtin_trap();
    return 0;
}
