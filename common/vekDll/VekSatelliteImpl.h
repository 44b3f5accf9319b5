#pragma once
// What a VekSatellite holds: its bus connection object, the service table,
// the watched services and the count of bus calls in flight.

#include "kiv/vek/VekBus.h"
#include "kiv/vek/VekSatellite.h"

#include "kiv/foundation/PCondMutex.h"
#include "kiv/foundation/PMutex.h"
#include "kiv/foundation/PReadWriteLock.h"

#include <atomic>
#include <map>
#include <set>
#include <string>
#include <vector>

/// A condition with a counter. The counter is atomic: a request counts
/// itself in and out without the lock, which only a disconnection waiting
/// for the count to reach zero needs.
class PIntCondMutex : public PCondMutex {
public:
    PIntCondMutex() : PCondMutex(false) {}
    ~PIntCondMutex() override = default;
    std::atomic<int> counter{0};
};

/// Orders service names without case (classic lower-casing unit by unit).
struct VekNoCaseLess {
    bool operator()(const std::wstring& a, const std::wstring& b) const;
};

/// One service of the table.
struct VekServiceEntry {
    enum State { Declared = 0, Registering = 1, Registered = 2, ToWithdraw = 3, Withdrawing = 4, Blank = 5 };
    std::wstring helpText;
    VekSatelliteDelegateGeneric* handler{nullptr};
    int state{Blank};
};

class VekSatelliteImpl {
public:
    explicit VekSatelliteImpl(VekSatellite* owner) : owner(owner) {}
    ~VekSatelliteImpl();
    VekSatelliteImpl(const VekSatelliteImpl&) = delete;
    VekSatelliteImpl& operator=(const VekSatelliteImpl&) = delete;

    LONG connect(const std::wstring& address, const std::wstring& name);
    void disconnect();
    LONG request(const wchar_t* destination, const wchar_t* service, const VARIANT& parameters, VARIANT* result, int flags,
                 VARIANT* returnCodes);
    /// Registers the entries in state 0, holding the in-flight count.
    LONG registerServices();
    LONG unregisterServices(bool all);
    void addService(const std::wstring& name, const std::wstring& helpText, VekSatelliteDelegateGeneric* handler);
    void removeService(const std::wstring& name);
    /// The default dispatch of an incoming request.
    void dispatch(int connection, const wchar_t* source, const wchar_t* service, const VARIANT& parameters, VARIANT* result,
                  int* returnCode);
    LONG addListener(const std::wstring& service);
    LONG removeListener(const std::wstring& service);
    /// Sends (add) or withdraws the names to the directory; the listener lock is held by the caller.
    LONG sendListeners(const std::vector<std::wstring>& names, bool add);
    std::vector<std::wstring> watchedNames();

    /// Raises the in-flight count unless unconnected; false then.
    bool enter();
    void leave();

    static HRESULT requestHandler(VEK* vek, void* userData, SOCKET connection, BSTR source, BSTR service, VARIANT parameters,
                                  VARIANT* result, int* returnCode);
    static HRESULT statusCallback(VEK* vek, void* userData, int satelliteId, VEKSTATUS status);

    VekSatellite* owner;
    std::atomic<VEK*> bus{nullptr};
    bool directoryMode{false};
    std::wstring directoryHost;
    uint16_t directoryPort{0};
    std::wstring satelliteName;
    PReadWriteLock tableLock;
    std::map<std::wstring, VekServiceEntry, VekNoCaseLess> services;
    std::set<std::wstring> watched;
    PMutex listenerLock{true};
    PIntCondMutex inFlight;

private:
    /// Builds the array of entries in state from (moving them to state to).
    void collect(int from, int to, VARIANT& out);
    LONG registerLocked();
    LONG unregisterLocked(bool all);
};
