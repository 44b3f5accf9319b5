/*
 * Fills an audio record from its Windows Media header and finds its cover. processMetadata sets
 * properties the record still lacks, mostly through the inherited read helpers; findThumbnail
 * opens the header separately and turns a stored cover reference into a picture. The header calls
 * take no handle, so reads must fall between Open and the close that OpenedHeader does.
 */
#include "kiv/indexing/WinAudioMediaHandler.h"

#include "kiv/wmheader/CWMHeaderQuery.h"

#include "kiv/store/CThumbnail.h"

#include <cwchar>

namespace {

bool isJpegType(const std::wstring& mime)
{
    for (const wchar_t* name : {L"jpeg", L"jpg", L"jpe"})
        if (mime.find(name) != std::wstring::npos) return true;
    return false;
}

} // namespace

bool WinAudioMediaHandler::canHandle(const FileRecord& record)
{
    // A prefix test: "audio.file" matches, while an empty or shorter value compares unequal
    // without throwing.
    return record.value(L"mediaType").compare(0, 5, L"audio") == 0;
}

void WinAudioMediaHandler::processMetadata(FileRecord& record)
{
    if (CWMHeaderQuery::Open(record.path, false) < 0) return;
    // Declared only after Open succeeded, so that every later exit closes the header and a failed
    // Open closes nothing.
    OpenedHeader opened;
    readDurationAndBitrate(record);
    readText(record, L"title", L"Title", true);
    readText(record, L"subTitle", L"WM/SubTitle");
    readText(record, L"album", L"WM/AlbumTitle");
    readText(record, L"artist", L"Author");
    readText(record, L"description", L"Description");
    readRating(record);

    Value value;
    std::wstring text;
    if (read(L"WM/Text", value) && value.text(text)) record.addKeywordTags(text, record.countTags());

    // WM/TrackNumber wins, since WM/Track is tried only while the record has no number. Text such
    // as "7/12" gives 7, because the conversion stops at the slash.
    for (const wchar_t* attribute : {L"WM/TrackNumber", L"WM/Track"}) {
        if (record.hasValue(L"trackNumber") || !read(attribute, value)) continue;
        uint64_t n = 0;
        if (value.text(text))
            record.properties[L"trackNumber"] = std::to_wstring(std::wcstol(text.c_str(), nullptr, 10));
        else if (value.type == CWMHeaderQuery::TYPE_DWORD && value.number(n))
            record.properties[L"trackNumber"] = std::to_wstring(static_cast<int>(n & 0xFFFF));
    }
    readText(record, L"genre", L"WM/Genre");
    readText(record, L"year", L"WM/Year");
    readText(record, L"composer", L"WM/Composer");
    readText(record, L"albumArtist", L"WM/AlbumArtist");

    // An embedded JPEG is recorded as a marker, not as its bytes; for other picture types the
    // cover URL below still gets its turn.
    if (!record.hasValue(L"thumbnailData") && read(L"WM/Picture", value) &&
        value.type == CWMHeaderQuery::TYPE_BINARY) {
        std::wstring mime;
        uint32_t length = 0;
        if (CWMHeaderQuery::readPicture(value.bytes, mime, length) && length > 0 && isJpegType(mime))
            record.properties[L"thumbnailData"] = L"thumbnailData";
    }
    if (!record.hasValue(L"thumbnailData") && read(L"WM/AlbumCoverURL", value) && value.textOrBinary(text))
        record.properties[L"thumbnailData"] = text;
}

bool WinAudioMediaHandler::findThumbnail(const std::wstring& path, CThumbnail& thumbnail)
{
    if (CWMHeaderQuery::Open(path, false) < 0) return false;
    OpenedHeader opened;
    Value value;
    std::wstring text;
    if (!read(L"WM/AlbumCoverURL", value) || !value.textOrBinary(text)) return false;
    // The thumbnail record carries no data text yet: the cover's address
    // becomes its picture, and the picture mark says the file holds it.
    if (text == L"thumbnailData")
        thumbnail.setOwnPicture(true);
    else
        thumbnail.setPicturePath(text);
    return true;
}
