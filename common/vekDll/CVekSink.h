#pragma once
// The bus sink of one VekIn: it owns the bus connection object, turns the
// object's methods into bus calls and the bus's callbacks into the object's
// events. Every bus call and callback passes one guard: none starts once the
// sink is closing, and the connection is destroyed only when the calls in
// flight are over.

#include "AbstractCSinkVek.h"

#include "kiv/platform/Socket.h"

#include <mutex>

struct VEK;
class VekIn;

class CVekSink : public AbstractCSinkVek {
public:
    /// Creates the bus connection (a failure leaves none: the bus calls then
    /// answer with their codes for a missing connection).
    explicit CVekSink(VekIn* owner);
    ~CVekSink() override;

    HRESULT RegisterUnregister(int mode, LONG port, VARIANT* services, VARIANT* returnCode) override;
    HRESULT Request(BSTR destination, BSTR service, VARIANT parameters, VARIANT* reply, VEKFLAGS flags,
                    VARIANT* returnCode) override;
    HRESULT PingSatellite(BSTR host, LONG port, LONG satelliteId, VEKSTATUS* status) override;
    /// Disconnects, waits for the calls in flight and destroys the connection.
    virtual void TerminateSatellite();
    /// Leaves satelliteId untouched without a connection; always 0.
    virtual HRESULT GetSatelliteId(LONG* satelliteId);
    virtual HRESULT AddUser(BSTR user);
    virtual HRESULT RemoveUser(BSTR user);

private:
    /// The guard: false (closing) or the connection, with calls in flight raised.
    bool enter(VEK*& vek);
    void leave();

    static HRESULT onRequest(VEK* vek, void* userData, SOCKET connection, BSTR source, BSTR service,
                             VARIANT parameters, VARIANT* result, int* returnCode);
    static HRESULT onStatus(VEK* vek, void* userData, int satelliteId, VEKSTATUS status);

    VekIn* m_owner;
    VEK* m_vek{nullptr};
    std::mutex m_lock;
    int m_inFlight{0};
    bool m_useRequest2{false};
    bool m_closing{false};
};
