/*
 * Builds the folders of the external sources for one media type, with a remote search in each
 * folder for every request type of its source. The tree is made anew from the RemoteApi's answer
 * on each getChildren() call.
 */
#include "kiv/dms/UpnpBrowseExternalSources.h"

#include "kiv/dms/RemoteApi.h"
#include "kiv/dms/UpnpBrowseObjectStatic.h"
#include "kiv/dms/UpnpBrowseSearch.h"
#include "kiv/foundation/Utf8.h"

#include <list>

BrowseResult UpnpBrowseExternalSources::getChildren()
{
    BrowseResult result;
    result.alphabetical = true;
    std::list<ExternalSource> sources;
    // No api or a failed call gives an empty result, not an error.
    if (!m_remoteApi || !m_remoteApi->getExternalSources(m_mediaType, sources)) return result;
    for (const ExternalSource& source : sources) {
        // For media type audio and source x, the folder's id is 0/audio/ext/x, and request type
        // top below it gets 0/audio/ext/x/top.
        const std::wstring path = L"0/" + m_mediaType + L"/ext/" + source.value;
        boost::shared_ptr<UpnpBrowseObjectStatic> folder(
            new UpnpBrowseObjectStatic(wideToUtf8(path), wideToUtf8(source.title), 0));
        folder->setExpiration(kExpiresWithParent);
        // Added before its searches, so that folder->addChild() can hand on a content directory
        // the folder has received.
        addChild(folder);
        result.children.push_back(folder);
        for (const auto& [value, title] : source.requestTypes) {
            boost::shared_ptr<UpnpBrowseRemoteSearch> search(
                new UpnpBrowseRemoteSearch(wideToUtf8(path + L"/" + value), wideToUtf8(title), getChildClass()));
            search->setQuery(SearchQuery(L"mediaType=" + source.mediaType + L" source=" + source.value +
                                             L" requestType=" + value,
                                         std::wstring(), true, std::wstring(), SearchQuery::kNoClassOverride));
            folder->addChild(search);
        }
    }
    return result;
}
