// Serves one medium with lighttpd on 127.0.0.1, opens it through the FFmpeg
// input plug-in as a progressive download, seeks and prints the time of the
// first video frame after the seek and whether lighttpd saw a byte range.
// Usage: input_seek_cli FILE EXTENSION SEEK_MS WORK_FOLDER
#include "kiv/codecplugins/FFMpegInput.h"
#include "kiv/streamer/ErrorInternal.h"
#include "kiv/streamer/MediumDescriptionInternal.h"
#include "TestServers.h"
#include <QCoreApplication>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

using namespace kiv::streamer;

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: input_seek_cli FILE EXTENSION SEEK_MS WORK_FOLDER\n");
        return 2;
    }
    std::signal(SIGPIPE, SIG_IGN);
    QCoreApplication app(argc, argv); // the HTTP client's network classes need one
    const std::string file = argv[1];
    const std::string extension = argv[2];
    const uint64_t seekMs = std::strtoull(argv[3], nullptr, 10);
    const std::string work = argv[4];
    const std::string name = file.substr(file.rfind('/') + 1);
    LighttpdServer server(work, file.substr(0, file.rfind('/')));
    if (!server.ok()) {
        std::fprintf(stderr, "lighttpd did not start\n");
        return 3;
    }
    MediumDescriptionInternal medium(server.url("/" + name).c_str());
    medium.setProtocol("http://");
    medium.setExtension(extension.c_str());
    double firstVideoMs = -1;
    {
        kiv::codecplugins::FFMpegInput input;
        ErrorInternal error;
        if (!input.open(&medium, &error)) {
            std::fprintf(stderr, "open failed: %d %s\n", error.getCode(), error.getMessage());
            return 4;
        }
        if (input.setTimePosition(seekMs) != PLUGIN_OK) {
            std::fprintf(stderr, "seek failed\n");
            return 5;
        }
        for (int i = 0; i < 2000 && firstVideoMs < 0; ++i) {
            PACKETTYPE type;
            unsigned char* data = nullptr;
            unsigned size = 0;
            uint64_t time = 0, duration = 0;
            void* context = nullptr;
            bool key = false;
            if (!input.readFrame(type, data, size, time, duration, context, key))
                break;
            if (type == VIDEO)
                firstVideoMs = static_cast<double>(time) / 1000.0;
            input.freeFrame(data, context);
        }
        input.close();
    }
    int ranged = 0;
    for (const std::string& line : server.stopAndReadLog())
        if (line.find("bytes=") != std::string::npos)
            ++ranged;
    std::printf("first_video_ms=%.3f\nranged_requests=%d\n", firstVideoMs, ranged);
    return firstVideoMs < 0 ? 6 : 0;
}
