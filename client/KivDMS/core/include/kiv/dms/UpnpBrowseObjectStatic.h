#pragma once
// A container with a fixed, stored child list (the static browse tree). All
// such lists share one process-wide recursive lock: listing, counting,
// adding and the registration walk over the children.

#include "kiv/dms/UpnpBrowseContainer.h"

class UpnpBrowseObjectStatic : public UpnpBrowseContainer {
public:
    /// Starts at -2: it expires with its parent.
    UpnpBrowseObjectStatic(const std::string& id, const std::string& title, int classCode);

    /// Registers itself, then every stored child.
    void setContentDirectory(UpnpContentDirectory* directory) override;
    /// Keeps itself, then every stored child, as answers.
    void setAnswerOf(UpnpContentDirectory* directory) override;
    /// Stores the child, then links and registers it; a null child is ignored.
    void addChild(const boost::shared_ptr<UpnpBrowseObject>& child) override;
    /// A copy of the stored list.
    BrowseResult getChildren() override;
    int getChildCount() override;
    /// With usesSearch, the container search; else the stored list.
    BrowseResult searchChildren(SearchQuery query) override;

    bool getUsesSearch() const { return m_usesSearch; }
    void setUsesSearch(bool usesSearch) { m_usesSearch = usesSearch; }
    /// Sets the stored list's order flag.
    void setAlphabetical(bool alphabetical);

private:
    BrowseResult m_children;
    bool m_usesSearch{true};
};
