#pragma once
// The base of the media server's UPnP services: identity, description
// document, the table of actions by name, the answer to a subscription, and
// the three folders published for the service (its description, and the
// control and event URLs, which serve no content: libupnp answers those).

#include "kiv/dms/UpnpWebServer.h"
#include "kiv/foundation/PMutex.h"

#include <upnp/upnp.h>

#include <boost/enable_shared_from_this.hpp>
#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>

#include <functional>
#include <map>
#include <mutex>
#include <string>

class UpnpService : public boost::enable_shared_from_this<UpnpService> {
public:
    using ActionHandler = boost::function<void(UpnpActionRequest*)>;

    UpnpService(const std::string& serviceType, const std::string& serviceId, const std::string& name,
                const std::string& scpd);
    virtual ~UpnpService() = default;
    UpnpService(const UpnpService&) = delete;
    UpnpService& operator=(const UpnpService&) = delete;

    std::string getServiceType() const { return m_serviceType; }
    std::string getServiceId() const { return m_serviceId; }
    std::string getName() const { return m_name; }
    std::string getScpd() const { return m_scpd; }

    /// Binds an action name (exact, case-sensitive) to its handler, replacing
    /// an earlier one.
    void addAction(const std::string& name, ActionHandler handler);
    /// Runs the handler of the request's action outside the table's lock;
    /// an unknown action gets error 401.
    void onActionRequest(UpnpActionRequest* request);

    /// Whether a subscription is accepted; the base accepts none.
    virtual bool acceptSubscription(const UpnpSubscriptionRequest* request);
    /// Name and value of every evented variable, for a subscription's first event.
    virtual std::map<std::string, std::string> getEventedVariables();

    /// Sends an event of the variables' new values to every subscriber.
    using Publisher = std::function<void(const std::map<std::string, std::string>& variables)>;
    /// Set by the device that carries the service once it is registered,
    /// emptied before it goes; an empty one sends nothing. Waits for a
    /// publish under way.
    void setPublisher(Publisher publisher);

    /// New handlers for the description, control and event folders; each
    /// keeps the service alive.
    UpnpWebServer::HandlerPtr getScpdHandler();
    UpnpWebServer::HandlerPtr getControlHandler();
    UpnpWebServer::HandlerPtr getEventHandler();

    // The description folder: each open reads a private copy of the document.
    int scpd_getInfoFunc(void* context, const char* path, UpnpFileInfo* info);
    void* scpd_openFunc(void* context, const char* path, enum UpnpOpenFileMode mode);
    int scpd_readFunc(void* handle, char* buffer, unsigned length);
    int scpd_writeFunc(void* handle, char* buffer, unsigned length);
    int scpd_seekFunc(void* handle, off_t offset, int origin);
    int scpd_closeFunc(void* handle);

    // The control and event folders: nothing to serve.
    int ctrl_getInfoFunc(void* context, const char* path, UpnpFileInfo* info);
    void* ctrl_openFunc(void* context, const char* path, enum UpnpOpenFileMode mode);
    int ctrl_readFunc(void* handle, char* buffer, unsigned length);
    int ctrl_writeFunc(void* handle, char* buffer, unsigned length);
    int ctrl_seekFunc(void* handle, off_t offset, int origin);
    int ctrl_closeFunc(void* handle);
    int evt_getInfoFunc(void* context, const char* path, UpnpFileInfo* info);
    void* evt_openFunc(void* context, const char* path, enum UpnpOpenFileMode mode);
    int evt_readFunc(void* handle, char* buffer, unsigned length);
    int evt_writeFunc(void* handle, char* buffer, unsigned length);
    int evt_seekFunc(void* handle, off_t offset, int origin);
    int evt_closeFunc(void* handle);

protected:
    /// The variables' new values to the subscribers, through the device;
    /// nothing while the service is on none.
    void publish(const std::map<std::string, std::string>& variables);

private:
    /// The six members that serve one published folder.
    struct FolderMembers {
        int (UpnpService::*getInfo)(void*, const char*, UpnpFileInfo*);
        void* (UpnpService::*open)(void*, const char*, enum UpnpOpenFileMode);
        int (UpnpService::*read)(void*, char*, unsigned);
        int (UpnpService::*write)(void*, char*, unsigned);
        int (UpnpService::*seek)(void*, off_t, int);
        int (UpnpService::*close)(void*);
    };
    /// A folder handler whose calls go to members of this service.
    UpnpWebServer::HandlerPtr folderHandler(const FolderMembers& members);

    const std::string m_serviceType;
    const std::string m_serviceId;
    const std::string m_name;
    const std::string m_scpd;
    PMutex m_lock{false}; // guards the action table
    std::map<std::string, ActionHandler> m_actions;
    std::mutex m_publisherLock; // held while publishing, so that a device going waits
    Publisher m_publisher;
};
