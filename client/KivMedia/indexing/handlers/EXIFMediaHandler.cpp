/*
 * Fills the gaps in a media record from the tags embedded in a JPEG or TIFF file, and writes
 * single fields back into such a file. Reading and writing each open their own CEXIFTagWrapper,
 * one with openR and the other with openW, and return without a report when that fails. While
 * reading, a value the record already holds wins over the one in the file.
 */
#include "kiv/indexing/EXIFMediaHandler.h"

#include "kiv/indexing/CEXIFTagWrapper.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/platform/Tick.h"
#include "kiv/store/MediaKinds.h"
#include "kiv/store/MediaTextHelpers.h"

namespace {

std::wstring extensionOf(const std::wstring& path)
{
    // The dot stays in the result: "a.b.JPG" gives ".JPG", with its case unchanged.
    const std::size_t dot = path.rfind(L'.');
    return dot == std::wstring::npos ? std::wstring() : path.substr(dot);
}

} // namespace

bool EXIFMediaHandler::canHandle(const FileRecord& record)
{
    return isJpegOrTiffFile(extensionOf(record.path));
}

void EXIFMediaHandler::processMetadata(FileRecord& record)
{
    // Unsigned ticks keep the later subtraction right across one wrap of the counter: a start of
    // 0xFFFFFFF0 and an end of 0x10 give 32.
    const uint32_t started = kiv::platform::GetTickCount();
    CEXIFTagWrapper exif(record.path);
    if (exif.openR() != S_OK) return;

    // A size of 0 means none: it is left to the photo handler to decode.
    if (!record.hasValue(L"width") && exif.getWidth() > 0)
        record.properties[L"width"] = std::to_wstring(exif.getWidth());
    if (!record.hasValue(L"height") && exif.getHeight() > 0)
        record.properties[L"height"] = std::to_wstring(exif.getHeight());
    // Unlike the sizes, the orientation is stored whatever its number, 0 included.
    if (!record.hasValue(L"orientation")) record.properties[L"orientation"] = std::to_wstring(exif.getOrientation());

    if (!record.hasValue(L"title")) {
        // The title comes from the file's description field, while the record's description comes
        // from its comments. Trimming first keeps a text of blanks from becoming a title.
        const std::wstring title = CStdStr<wchar_t>(exif.getDescription()).Trim();
        if (!title.empty()) record.properties[L"title"] = title;
    }
    record.setWhenAbsent(L"description", exif.getComments());
    record.setWhenAbsent(L"camManufacturer", exif.getCameraManufacturer());
    record.setWhenAbsent(L"camModel", exif.getCameraModel());
    record.setWhenAbsent(L"artist", exif.getAuthor());
    if (!record.hasValue(L"creationDate"))
        record.properties[L"creationDate"] = normalizeDateTimeText(CStdStr<wchar_t>(exif.getCreationDate()));

    // The count starts with the tags the record already has and runs through all four keyword
    // sources, so each call must receive the result of the one before.
    int count = record.countTags();
    count = record.addKeywordTags(exif.getKeywords(), count);
    count = record.addKeywordTags(exif.getMSKeywords(), count);
    for (const std::wstring& keyword : exif.getIptcKeywords())
        count = record.addKeywordTags(keyword, count);
    for (const std::wstring& subject : exif.getXmpSubjects())
        count = record.addKeywordTags(subject, count);

    if (!record.hasValue(L"rating")) record.properties[L"rating"] = std::to_wstring(exif.getMSRating());

    const uint32_t took = kiv::platform::GetTickCount() - started;
    if (took > 200 && isDebugLogEnabled())
        logDebug(L"[ExifMediaHandler::processMetadata] medium '%ls', took %d ms to be indexed", record.path.c_str(),
                 static_cast<int>(took));
}

// Opens the file for each single field. A name outside this list sets nothing, and a failed open
// leaves the caller uninformed.
void EXIFMediaHandler::setTag(const std::wstring& path, const std::wstring& name, const std::wstring& value)
{
    CEXIFTagWrapper exif(path);
    if (exif.openW() != S_OK) return;
    if (name == L"description")
        exif.setDescription(value);
    else if (name == L"camManufacturer")
        exif.setCameraManufacturer(value);
    else if (name == L"camModel")
        exif.setCameraModel(value);
    else if (name == L"artist")
        exif.setAuthor(value);
    else if (name == L"tags")
        exif.setKeywords(value);
}
