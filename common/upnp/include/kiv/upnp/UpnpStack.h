#pragma once
// The process's one libupnp. libupnp keeps its state in globals, so every
// user in the process (the media server, the stream proxy's port mapping)
// starts and stops it here: a reference count around the only
// UpnpInit/UpnpFinish pair, the registration of the root device and one
// control-point handle shared by its listeners. The library is linked into
// libKivUpnp.so alone; its users include <upnp/upnp.h> and link this.

#include <upnp/upnp.h>
#include <upnp/upnptools.h>

#include <cstdint>
#include <memory>
#include <string>

class CBBLog;

#ifndef KIV_UPNP_EXPORT
#define KIV_UPNP_EXPORT __attribute__((visibility("default")))
#endif

class KIV_UPNP_EXPORT UpnpStack {
public:
    /// Takes a reference; the first one calls UpnpInit with address (NULL
    /// when empty: the stack picks an interface) and port (0: the stack's
    /// choice). UPNP_E_SUCCESS or libupnp's code; a failure takes no reference.
    static int acquire(const std::string& address, uint16_t port);
    /// Drops a reference; the last one calls UpnpFinish and returns its code.
    static int release();
    /// The number of references held.
    static int references();
    /// The address the stack was started on (empty: its own choice).
    static std::string address();
    /// Moves a running stack to another address: UpnpFinish (devices still
    /// registered say byebye) and UpnpInit on address and the port it had,
    /// the references kept; the control-point handle is registered again for
    /// its listeners (clientHandle gives its new number). Nothing to do when
    /// no reference is held or the address is the same. UPNP_E_SUCCESS or
    /// libupnp's code; after a failed start the stack is down and every
    /// later acquire starts it afresh.
    static int moveTo(const std::string& address);

    /// UpnpRegisterRootDevice2 with a description fetched from url.
    static int registerRootDevice(const std::string& url, Upnp_FunPtr callback, const void* cookie,
                                  UpnpDevice_Handle* handle);
    static int unregisterRootDevice(UpnpDevice_Handle handle);

    /// Adds a listener to the one control-point handle, which is registered
    /// with the first listener; every client event goes to every listener.
    static int addClientListener(Upnp_FunPtr callback, const void* cookie, UpnpClient_Handle* handle);
    /// Removes the listener; the last one unregisters the handle.
    static void removeClientListener(Upnp_FunPtr callback, const void* cookie);
    /// The control-point handle's number; -1 while none is registered.
    static UpnpClient_Handle clientHandle();
    /// UpnpSearchAsync, kept apart from the stack's start, move and stop:
    /// libupnp sends a search on the SSDP socket of its mini server without
    /// a lock of its own, and that socket is closed when the stack stops.
    static int search(UpnpClient_Handle handle, int mx, const char* target, const void* cookie);

    /// "%d - %s" with the code and UpnpGetErrorMessage of it.
    static std::string describe(int code);

    /// Makes logger the log of the stack's own warnings (a refused event
    /// subscription, a peer's slow requests), which are otherwise not
    /// written: this library keeps a log of its own apart from its users'
    /// modules. Only a weak reference is kept.
    static void setLogger(const std::shared_ptr<CBBLog>& logger);
};

/// The value of the named header (matched without regard to case) of the
/// HTTP request that this thread is answering; false when the request has
/// none or the thread answers none. For SOAP actions and web-server callbacks,
/// which libupnp runs on the thread that read the request.
KIV_UPNP_EXPORT bool UpnpGetHeader(const std::string& name, std::string& value);
/// UpnpGetHeader of "User-Agent".
KIV_UPNP_EXPORT bool UpnpGetUserAgent(std::string& value);

/// The time a request's header has to arrive whole, from its first read, on
/// every HTTP face of the stack (web server and SOAP); a slower request ends
/// without an answer. 5000 ms; tests shorten it. One peer address keeps at
/// most four workers waiting for a header: its requests beyond those have
/// 250 ms for theirs and are then answered 503.
KIV_UPNP_EXPORT int UpnpHeaderTimeoutMs();
KIV_UPNP_EXPORT void UpnpSetHeaderTimeoutMs(int milliseconds);
