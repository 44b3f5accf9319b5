#pragma once
// The common base of the browse tree's objects: id, title, the weak link to
// the parent, registration with the content directory, and expiration.
//
// Expiration: -1 never expires, -2 expires with the parent, otherwise the
// time (seconds since 1970) after which the object is stale; a new object
// (0) is stale until something sets a later time. All changes run under one
// process-wide recursive mutex (the walk to the parents takes it again);
// reads take no lock.

#include "kiv/dms/DeviceInfo.h"

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

class UpnpContentDirectory;

class UpnpBrowseObject : public boost::enable_shared_from_this<UpnpBrowseObject> {
public:
    static constexpr int64_t kNeverExpires = -1;
    static constexpr int64_t kExpiresWithParent = -2;
    /// How long a refreshed object stays fresh.
    static constexpr int64_t kLifetimeSeconds = 10800;

    UpnpBrowseObject(const std::string& id, const std::string& title);
    virtual ~UpnpBrowseObject() = default;
    UpnpBrowseObject(const UpnpBrowseObject&) = delete;
    UpnpBrowseObject& operator=(const UpnpBrowseObject&) = delete;

    /// Stores the owner and registers this object under its id and aliases.
    virtual void setContentDirectory(UpnpContentDirectory* directory);
    /// Stores the owner and hands this object to the owner's table of Search
    /// answers instead of its registry: an answer is kept only for a while.
    virtual void setAnswerOf(UpnpContentDirectory* directory);
    virtual void setParent(const boost::shared_ptr<UpnpBrowseObject>& parent);
    /// Appends this object's DIDL-Lite element to out and returns out.
    virtual std::string& toDidlString(std::string& out, const std::string& parentId,
                                      boost::shared_ptr<DeviceInfo> device) = 0;
    /// The parent's isExpired; without a parent, this object's own.
    virtual bool isParentExpired() const;
    virtual bool isExpired() const;
    virtual void setExpiration(int64_t time);
    virtual int64_t getExpiration() const { return m_expiration.load(); }
    virtual uint32_t getUpdateId() const { return m_updateId; }

    const std::string& getId() const { return m_id; }
    const std::string& getTitle() const { return m_title; }
    std::vector<std::string> getAliases() const { return m_aliases; }
    /// Set by the tree's builder before the object is registered.
    void addAlias(const std::string& alias) { m_aliases.push_back(alias); }
    /// The parent; empty when it has gone.
    boost::shared_ptr<UpnpBrowseObject> getParent() const { return m_parent.lock(); }
    UpnpContentDirectory* getContentDirectory() const { return m_owner.load(); }

protected:
    /// Registration under id and aliases only, without the owner's walk.
    void registerSelf(UpnpContentDirectory* directory);

private:
    std::atomic<UpnpContentDirectory*> m_owner{nullptr};
    const std::string m_id;
    std::vector<std::string> m_aliases;
    const std::string m_title;
    const uint32_t m_updateId;
    boost::weak_ptr<UpnpBrowseObject> m_parent;
    std::atomic<int64_t> m_expiration{0};
};
