#include "kiv/store/PropertyKinds.h"
#include "kiv/foundation/StringCompareNoCase.h"

#include <cwchar>

namespace {

bool firstOccurrenceEnds(const std::wstring& name, const wchar_t* word)
{
    const std::size_t at = name.find(word);
    return at != std::wstring::npos && at == name.size() - 4;
}

constexpr const wchar_t* kDateNames[] = {L"creationDate", L"importedDate", L"lastAccessTime", L"lastModified",
                                         L"startTime",    L"endTime",      L"shareDates",     L"shareLastAccessTimes"};

} // namespace

bool isDateProperty(const std::wstring& name)
{
    for (const wchar_t* date : kDateNames)
        if (equalsNoCase(name, date)) return true;
    if (name.size() < 4) return false;
    return firstOccurrenceEnds(name, L"time") || firstOccurrenceEnds(name, L"date");
}

bool isNumericCompareProperty(const std::wstring& name)
{
    static const wchar_t* const kPlainNumbers[] = {L"channelNumber", L"duration", L"width", L"height", L"bitrate"};
    for (const wchar_t* plain : kPlainNumbers)
        if (name == plain) return true;
    static const wchar_t* const kDatePrefixes[] = {L"creationDate", L"importedDate", L"lastAccessTime",
                                                   L"lastModified", L"startTime",    L"endTime"};
    static const wchar_t* const kSubFields[] = {L".year", L".month", L".day", L".hour", L".minute", L".second"};
    for (const wchar_t* prefix : kDatePrefixes) {
        if (name.compare(0, std::wcslen(prefix), prefix) != 0) continue;
        for (const wchar_t* field : kSubFields)
            if (name.find(field, 1) != std::wstring::npos) return true;
    }
    return false;
}

namespace {

struct ShareField {
    const wchar_t* name;
    const wchar_t* column;
    const wchar_t* qualified;
};

constexpr ShareField kShareFields[] = {{L"shareDates", L"ShareDate", L"sm.ShareDate"},
                                       {L"shareEmails", L"ContactEmail", L"su.ContactEmail"},
                                       {L"shareLastAccessTimes", L"LastAccessTime", L"sm.LastAccessTime"},
                                       {L"shareAccessCounts", L"AccessCount", L"sm.AccessCount"},
                                       {L"sharePersonKeys", L"PersonPublicKey", L"su.PersonPublicKey"}};

const ShareField* shareFieldOf(const std::wstring& name)
{
    for (const ShareField& field : kShareFields)
        if (name == field.name) return &field;
    return nullptr;
}

} // namespace

void classifyProperty(std::wstring& name, std::wstring& subProperty, int& level)
{
    if (name.empty()) return;
    if (isShareProperty(name)) {
        level = 3;
        return;
    }
    if (isKivMediumIdProperty(name)) {
        level = 1;
        return;
    }
    if (isPlaylistProperty(name)) {
        level = 2;
        return;
    }
    const std::size_t dot = name.find(L'.');
    if (dot != std::wstring::npos && dot >= 1) {
        subProperty = name.substr(dot + 1);
        name.erase(dot);
        if (level < 4) level = 4;
        return;
    }
    subProperty.clear();
    if (isHierarchicalProperty(name) && level < 5) level = 5;
}

bool isShareProperty(std::wstring name) { return shareFieldOf(name) != nullptr; }

bool isKivMediumIdProperty(std::wstring name) { return name == L"kivMediumId"; }

bool isPlaylistProperty(std::wstring name) { return name == L"playlist"; }

bool isNumericProperty(std::wstring name)
{
    static const wchar_t* const kNumbers[] = {
        L"playlist",         L"channelNumber",  L"trackNumber",       L"audioChannels",
        L"bitrate",          L"currentPlaylistIndex", L"duration",    L"height",
        L"lastPlayPosition", L"playPosition",   L"size",              L"totalAccessCount",
        L"totalShareAccessCount", L"volumeNumber", L"width",          L"year",
        L"rating",           L"audioCount",     L"photoCount",        L"videoCount",
        L"documentCount",    L"tvCount",        L"shareAccessCounts", L"shareLastAccessTimes"};
    for (const wchar_t* number : kNumbers)
        if (name == number) return true;
    return false;
}

bool isHierarchicalProperty(std::wstring name)
{
    return isDateProperty(name) || name == L"virtualPath" || name == L"path" || name == L"mediaType";
}

std::wstring buildShareUserCondition(std::vector<int64_t> shareUserIds, std::wstring prefix)
{
    std::wstring out;
    for (std::size_t i = 0; i < shareUserIds.size(); ++i) {
        out += i == 0 ? L" " : L"OR  ";
        out += prefix + L"ShareUserID=" + std::to_wstring(shareUserIds[i]) + L" ";
    }
    return out;
}

std::wstring getShareColumn(const std::wstring& name)
{
    const ShareField* field = shareFieldOf(name);
    return field ? field->column : L"";
}

std::wstring getShareQualifiedColumn(const std::wstring& name)
{
    const ShareField* field = shareFieldOf(name);
    return field ? field->qualified : L"";
}
