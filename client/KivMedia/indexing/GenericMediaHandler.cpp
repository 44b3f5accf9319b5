/*
 * Gives a file the basic properties that do not depend on its format: source, title, rating, size
 * and dates. It fills gaps only, so values from handlers that ran earlier stay; the automatic tag
 * is the exception and is written each time.
 */
#include "kiv/indexing/GenericMediaHandler.h"

#include "kiv/store/CKivMediaApp.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CFileTools.h"
#include "kiv/foundation/CStdStr.h"
#include "kiv/platform/Tick.h"
#include "kiv/store/MediaTextHelpers.h"

#include <cinttypes>
#include <cwchar>
#include <locale>

namespace {

bool hasNoValue(const FileRecord& record, const wchar_t* name) { return record.value(name).empty(); }

// Differs from hasNoValue for a property that is present but empty: here it counts as set and
// keeps its empty value.
bool hasNoEntry(const FileRecord& record, const wchar_t* name)
{
    return record.properties.find(name) == record.properties.end();
}

/// From the path's last '.' to its end; empty without a dot.
std::wstring extensionOf(const std::wstring& path)
{
    const std::size_t dot = path.rfind(L'.');
    return dot == std::wstring::npos ? std::wstring() : path.substr(dot);
}

} // namespace

void GenericMediaHandler::processMetadata(FileRecord& record)
{
    const uint32_t started = kiv::platform::GetTickCount();
    const std::wstring& type = record.value(L"mediaType");
    bool known = false;
    for (const wchar_t* kind : {L"photo", L"video", L"audio", L"document", L"playlist"})
        known = known || type.find(kind) != std::wstring::npos;
    // The missing type is only logged; the file still gets its properties below.
    if (!known)
        logWarn(L"ERROR WITH FILE : %ls   No mediaType!!", record.path.c_str());

    if (hasNoEntry(record, L"source"))
        record.properties[L"source"] = L"local";
    // /m/Song One.mp3 gets the title Song One. If nothing is left of the name, the title stays
    // unset.
    if (hasNoValue(record, L"title")) {
        CStdStr<wchar_t> name = CStdStr<wchar_t>(record.path).GetFileName();
        name.RemoveExtension();
        if (!name.empty())
            record.properties[L"title"] = name;
    }
    if (hasNoEntry(record, L"rating"))
        record.properties[L"rating"] = L"0";
    // Without an app object there are no automatic tags. X.MP3 is tagged mp3, replacing any tags1
    // value set before.
    if (m_app && m_app->isAutoTagsEnabled()) {
        CStdStr<wchar_t> extension(extensionOf(record.path));
        extension.Remove(L'.');
        const std::locale locale;
        for (wchar_t& c : extension)
            c = std::tolower(c, locale);
        record.properties[L"tags1"] = extension;
    }

    // The needs are gathered first, so that the file is looked up only when one of these values is
    // missing.
    const bool needSize = hasNoValue(record, L"size");
    const bool needCreation = hasNoValue(record, L"creationDate");
    const bool needModified = hasNoValue(record, L"lastModified");
    if (needSize || needCreation || needModified) {
        CFileTools file{CStdStr<wchar_t>(record.path)};
        if (needSize) {
            // A 64-bit number has at most 20 digits, so 32 characters hold it with its terminator.
            wchar_t size[32];
            std::swprintf(size, 32, L"%" PRIu64, file.getFileSize());
            record.properties[L"size"] = size;
        }
        if (needCreation)
            record.properties[L"creationDate"] = formatLocalDateTime(file.getCreationTime());
        if (needModified)
            record.properties[L"lastModified"] = formatLocalDateTime(file.getLastWriteTime());
    }

    const uint32_t spent = kiv::platform::GetTickCount() - started;
    if (spent > 200 && isDebugLogEnabled())
        logDebug(L"[GenericMediaHandler::processMetadata] medium '%ls', took %d ms to be indexed", record.path.c_str(),
                 static_cast<int>(spent));
}
