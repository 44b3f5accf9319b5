#pragma once
// The listener class that the bus library exports for modules that follow
// the directories on the network and the users they serve: a module derives
// from it, overrides the hooks it cares about and keeps the object open for
// as long as it wants to hear. An open object is registered with the
// process-wide discovery client and holds a reference that keeps the client
// and its thread alive.
//
// The hooks run on the discovery thread, one event after another (see
// IVekDiscoverListener). Opening or closing a listener inside a hook is
// allowed: an object opened there hears from the next event on, one closed
// there hears nothing more, and a client released there goes on another
// thread, so the discovery thread never waits for itself.
//
// The base object registers itself before a derived constructor has run and
// unregisters only after the derived part is gone: a derived class calls
// close first in its own destructor.

#include "kiv/vek/IVekDiscoverListener.h"
#include "kiv/vek/VekException.h"

#include <boost/shared_ptr.hpp>

class VekDiscoverClient;

class VEK_EXPORT VekDiscover : public IVekDiscoverListener {
public:
    /// Takes a reference to the live discovery client (VekDiscoverClient::
    /// instance, which may create it and may throw; the exception passes on
    /// as thrown) and registers this object.
    VekDiscover();
    /// The same with a given client (an offline one in tests); null: closed.
    explicit VekDiscover(boost::shared_ptr<VekDiscoverClient> client);
    /// Refers to the same client with a reference of its own; not registered.
    VekDiscover(const VekDiscover& other);
    /// Closes this object, then refers to other's client as a copy does.
    VekDiscover& operator=(const VekDiscover& other);
    /// close.
    ~VekDiscover() override;

    /// Unregisters (when registered) and drops the reference; nothing when
    /// already closed.
    void close();
    /// Whether the object still holds a client.
    bool isOpen() const { return static_cast<bool>(m_client); }

    /// The directory's "host:port" (127.0.0.1 for this machine) as a strdup
    /// copy that the caller frees with free; null when unknown or closed.
    virtual char* getHostname(const char* serverId);

    /// Base hooks: do nothing and return 0.
    int OnVekDirectoryUp(const char* serverId, const char** users, unsigned int count) override;
    int OnVekDirectoryDown(const char* serverId, const char** users, unsigned int count, bool goodbye) override;
    int OnAddUser(const char* serverId, const char** users, unsigned int count) override;
    int OnRemoveUser(const char* serverId, const char** users, unsigned int count) override;

private:
    boost::shared_ptr<VekDiscoverClient> m_client;
    bool m_registered{false};
};
