#include "kiv/dms/UpnpService.h"

#include "kiv/dms/UpnpAdapter.h"
#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/ScopedLocks.h"

#include <boost/bind/bind.hpp>
#include <boost/make_shared.hpp>

#include <cstring>

using namespace boost::placeholders;

namespace {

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
    m_actions[name] = std::move(handler);
}

void UpnpService::onActionRequest(UpnpActionRequest* request)
{
    const std::string action = upnpadapter::actionName(request);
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

bool UpnpService::acceptSubscription(const UpnpSubscriptionRequest*)
{
    return false;
}

std::map<std::string, std::string> UpnpService::getEventedVariables()
{
    return {};
}

UpnpWebServer::HandlerPtr UpnpService::getScpdHandler()
{
    // Each member holds the service: a published folder keeps it alive.
    const boost::shared_ptr<UpnpService> self = shared_from_this();
    auto handler = boost::make_shared<UpnpWebServer::VirtualFolderHandler>();
    handler->getInfo = boost::bind(&UpnpService::scpd_getInfoFunc, self, _1, _2, _3);
    handler->open = boost::bind(&UpnpService::scpd_openFunc, self, _1, _2, _3);
    handler->read = boost::bind(&UpnpService::scpd_readFunc, self, _1, _2, _3);
    handler->write = boost::bind(&UpnpService::scpd_writeFunc, self, _1, _2, _3);
    handler->seek = boost::bind(&UpnpService::scpd_seekFunc, self, _1, _2, _3);
    handler->close = boost::bind(&UpnpService::scpd_closeFunc, self, _1);
    return handler;
}

UpnpWebServer::HandlerPtr UpnpService::getControlHandler()
{
    const boost::shared_ptr<UpnpService> self = shared_from_this();
    auto handler = boost::make_shared<UpnpWebServer::VirtualFolderHandler>();
    handler->getInfo = boost::bind(&UpnpService::ctrl_getInfoFunc, self, _1, _2, _3);
    handler->open = boost::bind(&UpnpService::ctrl_openFunc, self, _1, _2, _3);
    handler->read = boost::bind(&UpnpService::ctrl_readFunc, self, _1, _2, _3);
    handler->write = boost::bind(&UpnpService::ctrl_writeFunc, self, _1, _2, _3);
    handler->seek = boost::bind(&UpnpService::ctrl_seekFunc, self, _1, _2, _3);
    handler->close = boost::bind(&UpnpService::ctrl_closeFunc, self, _1);
    return handler;
}

UpnpWebServer::HandlerPtr UpnpService::getEventHandler()
{
    const boost::shared_ptr<UpnpService> self = shared_from_this();
    auto handler = boost::make_shared<UpnpWebServer::VirtualFolderHandler>();
    handler->getInfo = boost::bind(&UpnpService::evt_getInfoFunc, self, _1, _2, _3);
    handler->open = boost::bind(&UpnpService::evt_openFunc, self, _1, _2, _3);
    handler->read = boost::bind(&UpnpService::evt_readFunc, self, _1, _2, _3);
    handler->write = boost::bind(&UpnpService::evt_writeFunc, self, _1, _2, _3);
    handler->seek = boost::bind(&UpnpService::evt_seekFunc, self, _1, _2, _3);
    handler->close = boost::bind(&UpnpService::evt_closeFunc, self, _1);
    return handler;
}

int UpnpService::scpd_getInfoFunc(void*, const char*, UpnpFileInfo* info)
{
    upnpadapter::setFileInfo(info, static_cast<off_t>(m_scpd.size()), 0, false, true, "text/xml; charset=\"utf-8\"");
    return 0;
}

void* UpnpService::scpd_openFunc(void*, const char*, enum UpnpOpenFileMode mode)
{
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
    delete static_cast<std::string*>(handle);
    return 0;
}

int UpnpService::ctrl_getInfoFunc(void*, const char*, UpnpFileInfo*) { return notImplemented(L"ctrl_getInfoFunc"); }
void* UpnpService::ctrl_openFunc(void*, const char*, enum UpnpOpenFileMode)
{
    notImplemented(L"ctrl_openFunc");
    return nullptr;
}
int UpnpService::ctrl_readFunc(void*, char*, unsigned) { return notImplemented(L"ctrl_readFunc"); }
int UpnpService::ctrl_writeFunc(void*, char*, unsigned) { return notImplemented(L"ctrl_writeFunc"); }
int UpnpService::ctrl_seekFunc(void*, off_t, int) { return notImplemented(L"ctrl_seekFunc"); }
int UpnpService::ctrl_closeFunc(void*) { return notImplemented(L"ctrl_closeFunc"); }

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
