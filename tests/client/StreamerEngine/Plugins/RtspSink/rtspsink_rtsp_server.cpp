// A test tool: the RTSP server with two feed receivers and nothing else, so
// that a feed from the plug-in can be played. Runs until killed.
// Usage: rtspsink_rtsp_server RTSP_PORT FIRST_RECEIVER_PORT
#include "kiv/rtsp/CServer.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s RTSP_PORT FIRST_RECEIVER_PORT\n", argv[0]);
        return 2;
    }
    static CServer server;
    if (server.Initialize(std::atoi(argv[1]), std::atoi(argv[2]), 2) != 0) {
        std::fprintf(stderr, "no RTSP port\n");
        return 1;
    }
    std::thread([] { server.Run(); }).detach();
    std::printf("listening on %d\n", server.boundPort());
    std::fflush(stdout);
    for (;;)
        pause();
}
