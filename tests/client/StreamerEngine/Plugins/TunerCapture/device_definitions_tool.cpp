// Runs the device definitions' refresh or reading once, for the scripts:
//   device_definitions_tool refresh   both files fetched when missing or old
//   device_definitions_tool parse     both files read; prints the record count
// The settings (InstallDir, deviceDefinitions.server) come from the store
// under $KIV_ROOT.
#include "kiv/tunercapture/CDevicesHandler.h"
#include "kiv/tunercapture/DeviceDefinitionParser.h"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "refresh") == 0) {
        CDevicesHandler::refreshDeviceDefinitions();
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "parse") == 0) {
        DeviceDefinitionParser parser;
        const int result = parser.parseDeviceDefinitions();
        std::printf("%d\n", static_cast<int>(parser.definitions().size()));
        return result == 0 ? 0 : 1;
    }
    std::fprintf(stderr, "usage: %s refresh|parse\n", argv[0]);
    return 2;
}
