// Fuzzes the metadata readers of the media handlers (TagLib tags and covers,
// Windows Media headers, EXIF, picture sizes, video containers and streams)
// over files of any bytes. The
// first byte picks the file's kind (its name and media type); the rest is
// the file. Every handler that accepts the record reads it.

#include "kiv/indexing/EXIFMediaHandler.h"
#include "kiv/indexing/MP4MediaHandler.h"
#include "kiv/indexing/PhotoMediaHandler.h"
#include "kiv/indexing/VideoStreamFacts.h"
#include "kiv/indexing/WinAudioMediaHandler.h"
#include "kiv/indexing/WinVideoMediaHandler.h"
#include "kiv/platform/Text.h"

extern "C" {
#include <libavutil/log.h>
}

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

struct Kind {
    const char* extension;
    const wchar_t* mediaType;
};

const Kind kKinds[] = {{".mp3", L"audio.file"}, {".m4a", L"audio.file"}, {".flac", L"audio.file"},
                       {".ogg", L"audio.file"}, {".wma", L"audio.file"}, {".wmv", L"video.file"},
                       {".jpg", L"photo.file"}, {".tif", L"photo.file"}, {".pcx", L"photo.file"},
                       {".mkv", L"video.file"}, {".ts", L"video.file"}};

std::string folder()
{
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp && *tmp ? tmp : "/tmp") + "/kiv_handlers_fuzz_" + std::to_string(getpid());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    av_log_set_level(AV_LOG_QUIET);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const Kind& kind = kKinds[data[0] % (sizeof kKinds / sizeof kKinds[0])];
    const std::string path = folder() + kind.extension;
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return 0;
    std::fwrite(data + 1, 1, size - 1, file);
    std::fclose(file);

    std::vector<std::unique_ptr<MediaHandler>> handlers;
    handlers.push_back(std::make_unique<WinAudioMediaHandler>());
    handlers.push_back(std::make_unique<WinVideoMediaHandler>());
    handlers.push_back(std::make_unique<MP4MediaHandler>());
    handlers.push_back(std::make_unique<EXIFMediaHandler>());
    handlers.push_back(std::make_unique<PhotoMediaHandler>());
    FileRecord record{kiv::platform::fileNameToWide(path), {{L"mediaType", kind.mediaType}}};
    for (const auto& handler : handlers)
        if (handler->canHandle(record)) handler->processMetadata(record);
    if (record.value(L"mediaType") == L"video.file") {
        VideoStreamFacts facts;
        std::string reason;
        facts.read(record.path, reason);
    }
    std::remove(path.c_str());
    return 0;
}
