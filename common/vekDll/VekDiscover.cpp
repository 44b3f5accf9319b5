/*
 * Ties one listener object to a discovery client: construction registers it, close() takes it out
 * and drops its reference, and the destructor calls close(). A copy shares the client for
 * getHostname but is not registered, so its hooks are not called. The hooks here do nothing unless
 * overridden.
 */
#include "kiv/vek/VekDiscover.h"

#include "kiv/vek/VekDiscoverClient.h"

#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <thread>
#include <utility>

VekDiscover::VekDiscover() : VekDiscover(VekDiscoverClient::instance()) {}

VekDiscover::VekDiscover(boost::shared_ptr<VekDiscoverClient> client) : m_client(std::move(client))
{
    if (m_client) {
        m_client->addListener(this);
        m_registered = true;
    }
}

VekDiscover::VekDiscover(const VekDiscover& other) : m_client(other.m_client) {}

VekDiscover& VekDiscover::operator=(const VekDiscover& other)
{
    if (this != &other) {
        boost::shared_ptr<VekDiscoverClient> client = other.m_client; // other may go with close
        close();
        m_client = std::move(client);
    }
    return *this;
}

VekDiscover::~VekDiscover()
{
    close();
}

void VekDiscover::close()
{
    if (!m_client)
        return;
    boost::shared_ptr<VekDiscoverClient> client;
    // m_client is emptied first, so a second close() returns at once.
    client.swap(m_client);
    if (m_registered) {
        // While another thread is delivering an event, this waits until the event is over, so the
        // caller must not hold a lock that a hook needs.
        client->removeListener(this);
        m_registered = false;
    }
    // On the discovery thread the last reference must not go here: the
    // client's destructor would join the very thread that runs it.
    if (client->isNotifyingOnThisThread()) {
        try {
            std::thread([held = client]() mutable { held.reset(); }).detach();
        } catch (const std::exception&) {
            // No thread to spare: the client stays alive rather than deadlock.
            new boost::shared_ptr<VekDiscoverClient>(client);
        }
    }
}

char* VekDiscover::getHostname(const char* serverId)
{
    if (!m_client || !serverId)
        return nullptr;
    const std::string host = m_client->getHostname(serverId);
    // The copy comes from strdup, so the caller releases it with free(). An unknown server gives
    // null.
    return host.empty() ? nullptr : strdup(host.c_str());
}

int VekDiscover::OnVekDirectoryUp(const char*, const char**, unsigned int) { return 0; }

int VekDiscover::OnVekDirectoryDown(const char*, const char**, unsigned int, bool) { return 0; }

int VekDiscover::OnAddUser(const char*, const char**, unsigned int) { return 0; }

int VekDiscover::OnRemoveUser(const char*, const char**, unsigned int) { return 0; }
