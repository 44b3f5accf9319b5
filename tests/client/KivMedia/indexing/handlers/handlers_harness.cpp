// The handler set on one file, as a media source uses it: "index PATH TYPE"
// prints the properties that the handlers give a record of that media type
// (one "name<TAB>value" line each, UTF-8); "settag PATH TYPE NAME VALUE"
// hands the tag to every handler that accepts such a record.

#include "kiv/indexing/MediaHandler.h"
#include "kiv/platform/Text.h"

#include <cstdio>
#include <cstring>

using kiv::platform::fileNameToWide;
using kiv::platform::utf8ToWide;
using kiv::platform::wideToUtf8;

int main(int argc, char** argv)
{
    const bool index = argc == 4 && std::strcmp(argv[1], "index") == 0;
    const bool setTag = argc == 6 && std::strcmp(argv[1], "settag") == 0;
    if (!index && !setTag) {
        std::fprintf(stderr, "usage: %s index PATH TYPE | settag PATH TYPE NAME VALUE\n", argv[0]);
        return 2;
    }
    FileRecord record{fileNameToWide(argv[2]), {}};
    if (*argv[3]) record.properties[L"mediaType"] = utf8ToWide(argv[3]);
    for (const auto& handler : createMediaHandlers(nullptr, nullptr)) {
        if (!handler->canHandle(record)) continue;
        if (index)
            handler->processMetadata(record);
        else
            handler->setTag(record.path, utf8ToWide(argv[4]), utf8ToWide(argv[5]));
    }
    if (index)
        for (const auto& [name, value] : record.properties)
            std::printf("%s\t%s\n", wideToUtf8(name).c_str(), wideToUtf8(value).c_str());
    return 0;
}
