/*
 * Base for UPnP services: it dispatches action requests to handlers registered by name, passes
 * variable changes to a publisher, and supplies web folders for the service's description, control
 * and event addresses. Subclasses register their actions and override the subscription methods
 * where they offer events. Of the three folders only the description one serves content; the other
 * two log and fail. The action table and the publisher have separate locks, and the handler runs
 * outside the first while the publisher runs inside the second.
 */
#include "kiv/dms/UpnpService.h"

#include "kiv/dms/UpnpAdapter.h"
#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/ScopedLocks.h"

#include <boost/bind/bind.hpp>
#include <boost/make_shared.hpp>

#include <cstring>

using namespace boost::placeholders;

namespace {

// The -1 is passed on by the callbacks that return an int, as their failure result.
int notImplemented(const wchar_t* name)
{
    logError(L"UpnpService::%ls not implemented", name);
    return -1;
}

} // namespace

UpnpService::UpnpService(const std::string& serviceType, const std::string& serviceId, const std::string& name,
                         const std::string& scpd)
    : m_serviceType(serviceType), m_serviceId(serviceId), m_name(name), m_scpd(scpd)
{
}

void UpnpService::addAction(const std::string& name, ActionHandler handler)
{
    PScopedLock hold(m_lock);
    // A second handler under the same name replaces the first.
    m_actions[name] = std::move(handler);
}

void UpnpService::onActionRequest(UpnpActionRequest* request)
{
    const std::string action = upnpadapter::actionName(request);
    // A copy, so that the call below needs no lock and a concurrent addAction cannot change the
    // handler while it runs. It stays empty when the name is unknown.
    ActionHandler handler;
    {
        PScopedLock hold(m_lock);
        const auto found = m_actions.find(action);
        if (found != m_actions.end())
            handler = found->second;
    }
    if (!handler) {
        logError(L"Unknown action %s for serviceId \"%s\"", action.c_str(), m_serviceId.c_str());
        upnpadapter::setError(request, 401, "Invalid Action");
        return;
    }
    // Outside the lock: actions of one service run side by side.
    handler(request);
}

// Services are closed to subscribers unless a subclass overrides this, together with
// getEventedVariables().
bool UpnpService::acceptSubscription(const UpnpSubscriptionRequest*)
{
    return false;
}

std::map<std::string, std::string> UpnpService::getEventedVariables()
{
    return {};
}

void UpnpService::setPublisher(Publisher publisher)
{
    // Waits for a publish() in progress, so once this returns the former publisher is no longer
    // being called from there. An empty publisher turns publishing off.
    std::lock_guard<std::mutex> hold(m_publisherLock);
    m_publisher = std::move(publisher);
}

void UpnpService::publish(const std::map<std::string, std::string>& variables)
{
    // Held during the call, which keeps publications of one service in sequence. The publisher
    // must not call publish() or setPublisher() on the same service, since std::mutex is not
    // recursive and the thread would block itself.
    std::lock_guard<std::mutex> hold(m_publisherLock);
    if (m_publisher && !variables.empty()) m_publisher(variables);
}

UpnpWebServer::HandlerPtr UpnpService::getScpdHandler()
{
    return folderHandler({&UpnpService::scpd_getInfoFunc, &UpnpService::scpd_openFunc, &UpnpService::scpd_readFunc,
                          &UpnpService::scpd_writeFunc, &UpnpService::scpd_seekFunc, &UpnpService::scpd_closeFunc});
}

UpnpWebServer::HandlerPtr UpnpService::getControlHandler()
{
    return folderHandler({&UpnpService::ctrl_getInfoFunc, &UpnpService::ctrl_openFunc, &UpnpService::ctrl_readFunc,
                          &UpnpService::ctrl_writeFunc, &UpnpService::ctrl_seekFunc, &UpnpService::ctrl_closeFunc});
}

UpnpWebServer::HandlerPtr UpnpService::getEventHandler()
{
    return folderHandler({&UpnpService::evt_getInfoFunc, &UpnpService::evt_openFunc, &UpnpService::evt_readFunc,
                          &UpnpService::evt_writeFunc, &UpnpService::evt_seekFunc, &UpnpService::evt_closeFunc});
}

// Binds six member functions into the callbacks of one virtual folder. The service must already be
// owned by a shared_ptr, so this cannot be called from a constructor.
UpnpWebServer::HandlerPtr UpnpService::folderHandler(const FolderMembers& members)
{
    // Each member holds the service: a published folder keeps it alive.
    const boost::shared_ptr<UpnpService> self = shared_from_this();
    auto handler = boost::make_shared<UpnpWebServer::VirtualFolderHandler>();
    handler->getInfo = boost::bind(members.getInfo, self, _1, _2, _3);
    handler->open = boost::bind(members.open, self, _1, _2, _3);
    handler->read = boost::bind(members.read, self, _1, _2, _3);
    handler->write = boost::bind(members.write, self, _1, _2, _3);
    handler->seek = boost::bind(members.seek, self, _1, _2, _3);
    // The handle is the only argument here; the other five callbacks take three.
    handler->close = boost::bind(members.close, self, _1);
    return handler;
}

int UpnpService::scpd_getInfoFunc(void*, const char*, UpnpFileInfo* info)
{
    // The size is that of the same string scpd_openFunc copies, so the announced length fits what
    // is read.
    upnpadapter::setFileInfo(info, static_cast<off_t>(m_scpd.size()), 0, false, true, "text/xml; charset=\"utf-8\"");
    return 0;
}

void* UpnpService::scpd_openFunc(void*, const char*, enum UpnpOpenFileMode mode)
{
    // Each open gets its own heap copy as its handle, so concurrent readers share nothing. The
    // copy belongs to the caller until scpd_closeFunc deletes it; any mode but reading gets null.
    return mode == UPNP_READ ? new std::string(m_scpd) : nullptr;
}

int UpnpService::scpd_readFunc(void* handle, char* buffer, unsigned length)
{
    return upnpadapter::readFromCopy(handle, buffer, length);
}

int UpnpService::scpd_writeFunc(void*, char*, unsigned) { return notImplemented(L"scpd_writeFunc"); }
int UpnpService::scpd_seekFunc(void*, off_t, int) { return notImplemented(L"scpd_seekFunc"); }

int UpnpService::scpd_closeFunc(void* handle)
{
    // The handle must come from scpd_openFunc and be closed once; the cast has to name the type
    // allocated there. Deleting null does nothing.
    delete static_cast<std::string*>(handle);
    return 0;
}

// Control requests arrive through onActionRequest() rather than as file access, so these callbacks
// only log and report failure.
int UpnpService::ctrl_getInfoFunc(void*, const char*, UpnpFileInfo*) { return notImplemented(L"ctrl_getInfoFunc"); }
void* UpnpService::ctrl_openFunc(void*, const char*, enum UpnpOpenFileMode)
{
    // The -1 is dropped, since a failed open is reported by a null handle.
    notImplemented(L"ctrl_openFunc");
    return nullptr;
}
int UpnpService::ctrl_readFunc(void*, char*, unsigned) { return notImplemented(L"ctrl_readFunc"); }
int UpnpService::ctrl_writeFunc(void*, char*, unsigned) { return notImplemented(L"ctrl_writeFunc"); }
int UpnpService::ctrl_seekFunc(void*, off_t, int) { return notImplemented(L"ctrl_seekFunc"); }
int UpnpService::ctrl_closeFunc(void*) { return notImplemented(L"ctrl_closeFunc"); }

// The event folder answers in the same way; events leave through publish().
int UpnpService::evt_getInfoFunc(void*, const char*, UpnpFileInfo*) { return notImplemented(L"evt_getInfoFunc"); }
void* UpnpService::evt_openFunc(void*, const char*, enum UpnpOpenFileMode)
{
    notImplemented(L"evt_openFunc");
    return nullptr;
}
int UpnpService::evt_readFunc(void*, char*, unsigned) { return notImplemented(L"evt_readFunc"); }
int UpnpService::evt_writeFunc(void*, char*, unsigned) { return notImplemented(L"evt_writeFunc"); }
int UpnpService::evt_seekFunc(void*, off_t, int) { return notImplemented(L"evt_seekFunc"); }
int UpnpService::evt_closeFunc(void*) { return notImplemented(L"evt_closeFunc"); }
