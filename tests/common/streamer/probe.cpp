// Describes one medium through the streamer library and prints what its
// HEAD request learnt: "mime=", "length=", "extension=" and "protocol=" lines.
// Exit code 0 when a MIME type was learnt, 1 when none was (a failed HEAD
// request), 2 on a usage error.
#include "kiv/streamer/MediumDescriptionInternal.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: probe URL\n");
        return 2;
    }
    kiv::streamer::MediumDescriptionInternal medium(argv[1]);
    std::printf("mime=%s\nlength=%llu\nextension=%s\nprotocol=%s\n", medium.getMimeType(),
                static_cast<unsigned long long>(medium.getSize()), medium.getExtension(), medium.getProtocol());
    return *medium.getMimeType() ? 0 : 1;
}
