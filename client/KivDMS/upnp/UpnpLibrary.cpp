/*
 * Ties a hold on the UPnP stack to an object's lifetime: the constructor acquires it or throws,
 * and the destructor releases it.
 */
#include "kiv/dms/UpnpLibrary.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/upnp/UpnpStack.h"

#include <stdexcept>

UpnpLibrary::UpnpLibrary(const std::string& address, uint16_t port)
{
    // The stack's warnings (refused subscriptions, slow peers) go to the server's log.
    UpnpStack::setLogger(getModuleLogger());
    const int rc = UpnpStack::acquire(address, port);
    if (rc != UPNP_E_SUCCESS) {
        const std::string text = "Failed to initialized UPnP library: " + UpnpStack::describe(rc);
        logError(L"%s", text.c_str());
        // After this throw the destructor does not run, so a failed acquire is not followed by a
        // release.
        throw std::runtime_error(text);
    }
}

UpnpLibrary::~UpnpLibrary()
{
    const int rc = UpnpStack::release();
    if (rc != UPNP_E_SUCCESS)
        logWarn(L"Failed to uninitialized UPnP library: %s", UpnpStack::describe(rc).c_str());
}
