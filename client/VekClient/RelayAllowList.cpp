#include "kiv/vekclient/RelayAllowList.h"

#include "kiv/foundation/CRegistry.h"

#include <algorithm>
#include <cwctype>
#include <sstream>

namespace kiv::vekclient {

namespace {

std::wstring lower(std::wstring text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](wchar_t c) { return std::towlower(c); });
    return text;
}

} // namespace

const wchar_t* RelayAllowList::defaultText()
{
    return L"KivMediaV2/SearchMedia;KivMediaV2/GetMediumFromId;KivMediaV2/GetMediumInfoFromId;"
           L"KivMediaV2/GetMediumListInfoFromId;KivMediaV2/GetSearchMediaThumbnails;KivMediaV2/GetSharedMedia;"
           L"KivMediaV2/PlaylistGetContent;KivMediaV2/GetRootFolders;KivMediaV2/IsReady;"
           L"KivStreamProxy/RegisterProfile;KivStreamProxy/RegisterStream;KivStreamProxy/GetStreamURL;"
           L"KivStreamProxy/GetStreamId;"
           L"AllTzMediaProxy/QueryFileSize;AllTzMediaProxy/GetFile;AllTzMediaProxy/CreateZip;"
           L"AllTzMediaProxy/DeleteTempFile";
}

RelayAllowList::RelayAllowList(const std::wstring& text)
{
    std::wstringstream entries(text);
    std::wstring entry;
    while (std::getline(entries, entry, L';')) {
        const auto slash = entry.find(L'/');
        if (slash == std::wstring::npos || slash == 0 || slash + 1 == entry.size())
            continue;
        const std::wstring service = entry.substr(slash + 1);
        m_pairs.emplace(lower(entry.substr(0, slash)), service);
        m_services.insert(service);
    }
}

RelayAllowList RelayAllowList::fromRegistry()
{
    std::wstring text;
    if (!CRegistry::getInstance()->getString(L"Software\\Dorvane\\Kiv\\VekClient", L"relayAllowList", text))
        text = defaultText();
    return RelayAllowList(text);
}

bool RelayAllowList::allows(const std::wstring& destination, const std::wstring& service) const
{
    const std::wstring satellite = lower(destination);
    if (satellite == L"all" || satellite == L"any")
        return m_services.count(service) > 0;
    return m_pairs.count({satellite, service}) > 0 || m_pairs.count({L"*", service}) > 0;
}

} // namespace kiv::vekclient
