#pragma once
// One page of a widget's content, fetched from the widget runtime and read
// anew on every listing: its photos, music and video items first, then its
// groups and actions as further pages.

#include "kiv/dms/UpnpBrowseContainer.h"

#include <mutex>
#include <string>

class KivDMSSatellite;

class UpnpBrowseZumletContent : public UpnpBrowseContainer {
public:
    UpnpBrowseZumletContent(const std::string& id, const std::string& title);

    /// Fetches and reads the page; returns a copy of its children.
    BrowseResult getChildren() override;
    /// Lists and counts.
    int getChildCount() override;

    const std::wstring& getZumletId() const { return m_zumletId; }
    void setZumletId(const std::wstring& zumletId) { m_zumletId = zumletId; }
    const std::wstring& getUrl() const { return m_url; }
    void setUrl(const std::wstring& url) { m_url = url; }

    /// Replaces the children by those of the page's XML text; bad entries
    /// are skipped (logged), bad text leaves none.
    void readPage(const std::wstring& text);
    /// "%x" of the 16-bit hash of zumletId + "/" + key.
    static std::string hashId(const std::wstring& zumletId, const std::wstring& key);

protected:
    /// The page's XML from the widget runtime; empty when the request fails.
    virtual std::wstring fetchContent();

private:
    boost::shared_ptr<KivDMSSatellite> m_satellite;
    std::wstring m_zumletId;
    std::wstring m_url;
    std::mutex m_childrenLock; // two listings may run at once
    BrowseResult m_children;
};
