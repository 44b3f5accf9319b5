#pragma once
// Lists the web service's external sources of one media type, afresh on
// every call: a static container per source ("0/<type>/ext/<source>") with a
// web search per request type below it. The count stays open.

#include "kiv/dms/UpnpBrowseContainer.h"

#include <string>

class RemoteApi;

class UpnpBrowseExternalSources : public UpnpBrowseContainer {
public:
    using UpnpBrowseContainer::UpnpBrowseContainer;

    /// Without a web API client, or when its request fails: an empty list.
    BrowseResult getChildren() override;
    int getChildCount() override { return -1; }

    void setMediaType(const std::wstring& mediaType) { m_mediaType = mediaType; }
    const std::wstring& getMediaType() const { return m_mediaType; }
    /// Not owned; the module keeps the client for its own life.
    void setRemoteApi(RemoteApi* api) { m_remoteApi = api; }

private:
    RemoteApi* m_remoteApi{nullptr};
    std::wstring m_mediaType;
};
