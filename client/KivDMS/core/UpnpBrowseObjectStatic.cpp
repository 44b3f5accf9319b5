/*
 * A container that holds its children in memory rather than fetching them. Changes of directory
 * are passed down to the children, and additions go on to the base class, which links child and
 * parent. One lock guards the child lists of all such containers.
 */
#include "kiv/dms/UpnpBrowseObjectStatic.h"

#include "kiv/dms/SearchVek.h"

#include <mutex>

namespace {

std::recursive_mutex& staticChildrenLock()
{
    // Recursive because a child may be such a container too: passing a directory down takes the
    // lock again at each level.
    static std::recursive_mutex lock;
    return lock;
}

} // namespace

UpnpBrowseObjectStatic::UpnpBrowseObjectStatic(const std::string& id, const std::string& title, int classCode)
    : UpnpBrowseContainer(id, title, classCode)
{
    setExpiration(kExpiresWithParent);
    // Empty if no SearchVek is alive at this moment; the container then reports itself as not
    // searchable.
    setSearchBackend(SearchVek::getInstance());
}

void UpnpBrowseObjectStatic::setContentDirectory(UpnpContentDirectory* directory)
{
    registerSelf(directory);
    std::lock_guard<std::recursive_mutex> guard(staticChildrenLock());
    // Children added before the directory was known get it here; later ones get it in addChild().
    for (const auto& child : m_children.children) child->setContentDirectory(directory);
}

void UpnpBrowseObjectStatic::setAnswerOf(UpnpContentDirectory* directory)
{
    UpnpBrowseContainer::setAnswerOf(directory);
    std::lock_guard<std::recursive_mutex> guard(staticChildrenLock());
    for (const auto& child : m_children.children) child->setAnswerOf(directory);
}

void UpnpBrowseObjectStatic::addChild(const boost::shared_ptr<UpnpBrowseObject>& child)
{
    if (!child) return;
    std::lock_guard<std::recursive_mutex> guard(staticChildrenLock());
    m_children.children.push_back(child);
    // Sets the child's parent, hands on the directory if there is one, and renews the expiration.
    UpnpBrowseContainer::addChild(child);
}

BrowseResult UpnpBrowseObjectStatic::getChildren()
{
    std::lock_guard<std::recursive_mutex> guard(staticChildrenLock());
    // Returns a copy made under the lock, so callers can walk the list while others add to it. The
    // child objects themselves are shared.
    return m_children;
}

int UpnpBrowseObjectStatic::getChildCount()
{
    std::lock_guard<std::recursive_mutex> guard(staticChildrenLock());
    return static_cast<int>(m_children.children.size());
}

BrowseResult UpnpBrowseObjectStatic::searchChildren(SearchQuery query)
{
    if (m_usesSearch) return UpnpBrowseContainer::searchChildren(query);
    // Without m_usesSearch the query is ignored and the answer is the full child list.
    return getChildren();
}

void UpnpBrowseObjectStatic::setAlphabetical(bool alphabetical)
{
    std::lock_guard<std::recursive_mutex> guard(staticChildrenLock());
    m_children.alphabetical = alphabetical;
}
