// The image operations from the command line, for scripts that check their
// outputs with outside tools:
//   image_harness scale <in> <width> <height> <fill 0|1> <out>
//   image_harness gif <in> <out>        (the GIF answer of getBytes kind 1)
//   image_harness rotate <in> <angle> <out>
// Exit 0 on success, 1 on a failed operation, 2 on bad arguments.
#include "kiv/image/MyQtImage.h"
#include "kiv/image/QtImageProcessing.h"

#include "kiv/platform/Text.h"

#include <QGuiApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::wstring wide(const char* path) { return kiv::platform::fileNameToWide(path); }

} // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QGuiApplication application(argc, argv);
    if (argc < 2) return 2;
    const std::string command = argv[1];
    QtImageProcessing processing;
    if (command == "scale" && argc == 7) {
        const auto image = processing.loadFromFile(wide(argv[2]));
        if (!image) return 1;
        const auto scaled = processing.scale(image.get(), std::atoi(argv[3]), std::atoi(argv[4]),
                                             std::strcmp(argv[5], "1") == 0);
        if (!scaled) return 1;
        return scaled->save(wide(argv[6]), IImageProcessing::getImageKind(wide(argv[6]))) == 0 ? 0 : 1;
    }
    if (command == "gif" && argc == 4) {
        const auto image = processing.loadFromFile(wide(argv[2]));
        if (!image) return 1;
        uint32_t count = 0;
        unsigned char* bytes = image->getBytes(kImageGif, count);
        if (!bytes) return 1;
        FILE* out = std::fopen(argv[3], "wb");
        const bool written = out && std::fwrite(bytes, 1, count, out) == count;
        if (out) std::fclose(out);
        std::free(bytes);
        return written ? 0 : 1;
    }
    if (command == "rotate" && argc == 5)
        return processing.rotate(wide(argv[2]), std::atof(argv[3]), wide(argv[4])) == 0 ? 0 : 1;
    return 2;
}
