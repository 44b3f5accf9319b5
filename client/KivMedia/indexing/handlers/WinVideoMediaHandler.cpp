#include "kiv/indexing/WinVideoMediaHandler.h"

#include "kiv/wmheader/CWMHeaderQuery.h"

bool WinVideoMediaHandler::canHandle(const FileRecord& record)
{
    return record.value(L"mediaType").compare(0, 5, L"video") == 0;
}

void WinVideoMediaHandler::processMetadata(FileRecord& record)
{
    if (CWMHeaderQuery::Open(record.path, false) < 0) return;
    OpenedHeader opened;
    Value value;
    uint64_t n = 0;
    // The frame rate is not read: sampleRate is the sound's, as for every
    // medium, and the library has no field of its own for a frame rate.
    const std::pair<const wchar_t*, const wchar_t*> sizes[] = {{L"height", L"WM/VideoHeight"},
                                                               {L"width", L"WM/VideoWidth"}};
    for (const auto& [property, attribute] : sizes)
        if (!record.hasValue(property) && read(attribute, value) && value.number(n))
            record.properties[property] = std::to_wstring(static_cast<int64_t>(n));
    readDurationAndBitrate(record);
    readText(record, L"title", L"Title", true);
    readText(record, L"subTitle", L"WM/SubTitle");
    readText(record, L"artist", L"Author");
    readText(record, L"description", L"Description");
    readRating(record);
    readText(record, L"genre", L"WM/Genre");
    readText(record, L"year", L"WM/Year");
    readText(record, L"composer", L"WM/Composer");
}
