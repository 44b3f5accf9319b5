#pragma once
// The base of every container: the search back-end and query it may carry,
// the class it writes of itself and gives to the containers a search makes
// below it.

#include "kiv/dms/BrowseResult.h"
#include "kiv/dms/SearchQuery.h"
#include "kiv/dms/UpnpBrowseObject.h"

#include <atomic>
#include <cstdint>
#include <memory>

class Search;

class UpnpBrowseContainer : public UpnpBrowseObject {
public:
    /// The upnp:class of a class code (0-8; any other: "object.container").
    static const char* upnpClassOf(int classCode);

    UpnpBrowseContainer(const std::string& id, const std::string& title, int classCode);

    /// Links the child to this container, registers it with this
    /// container's owner and refreshes this container and its ancestors.
    /// Containers that keep their children store the child first.
    virtual void addChild(const boost::shared_ptr<UpnpBrowseObject>& child);
    virtual BrowseResult getChildren() = 0;
    /// A listing that holds at least the children at start .. start +
    /// count - 1 (count 0: to the end) and has a slot for every child:
    /// getChildren() here; containers that keep their listing share it
    /// instead of copying it, and may read only the page.
    virtual std::shared_ptr<const BrowseResult> getChildrenForPage(uint32_t start, uint32_t count);
    /// -1 while the count is open.
    virtual int getChildCount() = 0;
    /// The back-end's answer to query within this container's own; its
    /// objects name this container as parent and are kept as the owner's
    /// Search answers, never added to this container. Without a search
    /// back-end: an empty, alphabetical list.
    virtual BrowseResult searchChildren(SearchQuery query);

    std::string& toDidlString(std::string& out, const std::string& parentId,
                              boost::shared_ptr<DeviceInfo> device) override;

    /// The class written for that device: storage folder (5) for a player
    /// that asks so below "2" or "3"; the object's own code otherwise.
    int classCodeFor(const DeviceInfo& device) const;
    int getClassCode() const { return m_classCode.load(); }
    int getChildClass() const { return m_childClass; }
    void setChildClass(int childClass) { m_childClass = childClass; }
    boost::shared_ptr<Search> getSearchBackend() const { return m_searchBackend; }
    void setSearchBackend(const boost::shared_ptr<Search>& backend) { m_searchBackend = backend; }
    const SearchQuery& getQuery() const { return m_query; }
    void setQuery(const SearchQuery& query) { m_query = query; }

private:
    boost::shared_ptr<Search> m_searchBackend;
    SearchQuery m_query;
    std::atomic<int> m_classCode;
    int m_childClass{0};
};
