/*
 * Common base of the browse tree: ties an object to its parent and content directory and decides
 * when it expires. Expiry is either a point in time, never, or taken from the parent, so a check
 * may climb several levels. Renewals climb the same way, keeping ancestors alive as long as what
 * lies below them.
 */
#include "kiv/dms/UpnpBrowseObject.h"

#include "kiv/dms/UpnpContentDirectory.h"

#include <ctime>
#include <mutex>

namespace {

// Serialises every expiration change; recursive for the walk to the parents.
std::recursive_mutex& expirationLock()
{
    static std::recursive_mutex lock;
    return lock;
}

int64_t now()
{
    return static_cast<int64_t>(std::time(nullptr));
}

} // namespace

UpnpBrowseObject::UpnpBrowseObject(const std::string& id, const std::string& title)
    : m_id(id), m_title(title), m_updateId(static_cast<uint32_t>(now() & 0xFFFFFFFF))
{
}

void UpnpBrowseObject::registerSelf(UpnpContentDirectory* directory)
{
    m_owner.store(directory);
    // shared_from_this() needs an object already owned by a shared pointer, so this must not run
    // from a constructor.
    if (directory) directory->registerObject(shared_from_this());
}

void UpnpBrowseObject::setContentDirectory(UpnpContentDirectory* directory)
{
    registerSelf(directory);
}

void UpnpBrowseObject::setAnswerOf(UpnpContentDirectory* directory)
{
    m_owner.store(directory);
    if (directory) directory->keepAnswer(shared_from_this());
}

void UpnpBrowseObject::setParent(const boost::shared_ptr<UpnpBrowseObject>& parent)
{
    m_parent = parent;
}

bool UpnpBrowseObject::isParentExpired() const
{
    const auto parent = getParent();
    // An object without a parent is judged by its own expiration.
    return parent ? parent->isExpired() : isExpired();
}

bool UpnpBrowseObject::isExpired() const
{
    const int64_t expiration = m_expiration.load();
    if (expiration == kNeverExpires) return false;
    if (expiration == kExpiresWithParent) {
        const auto parent = getParent();
        // With no parent left to ask, the object counts as expired.
        return parent ? parent->isExpired() : true;
    }
    return expiration < now();
}

void UpnpBrowseObject::setExpiration(int64_t time)
{
    std::lock_guard<std::recursive_mutex> guard(expirationLock());
    // Negative values are stored as they are and do not climb to the parents.
    if (time < 0) {
        m_expiration.store(time);
        return;
    }
    const int64_t current = m_expiration.load();
    if (current == kNeverExpires) return;
    // Turned into an absolute time here, so all ancestors receive the same moment.
    if (time == 0) time = now() + kLifetimeSeconds;
    // A time is only ever moved later: with 1000 stored, 900 changes nothing here but is still
    // offered to the parent.
    if (current >= 0 && time > current) m_expiration.store(time);
    if (const auto parent = getParent()) parent->setExpiration(time);
}
