/*
 * Connects a satellite to the directory, keeps its service table registered there and routes
 * incoming requests to the handlers. connect creates the bus object, publishes it in bus, lets the
 * owner declare services, then sends the table and the watched names; disconnect withdraws these,
 * takes bus away and destroys the object once the counted calls have left. Entries go from
 * Declared over Registering to Registered, and from ToWithdraw over Withdrawing out of the table.
 * tableLock guards the table, listenerLock the watched names.
 */
#include "VekSatelliteImpl.h"

#include "kiv/vek/VUtil.h"
#include "kiv/vek/VekDirectoryContract.h"
#include "kiv/vek/VekDiscoverClient.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/ScopedLocks.h"
#include "kiv/platform/Text.h"
#include "kiv/platform/HeldVariant.h"
#include "kiv/foundation/StringCompareNoCase.h"

#include <cstdlib>
#include <stdexcept>

namespace {

// Takes a plain VT_I4 or the first element of a VT_I4 array, so an array of 0 and 5 counts as 0.
// An empty variant, an empty array or another type gives -1, so a missing answer is treated as a
// failure.
int codeOf(const VARIANT& code)
{
    if (code.vt == VT_I4) return code.lVal;
    try {
        if (code.vt == (VT_ARRAY | VT_I4) && VUtil::GetArrayLength(code) > 0) return VUtil::GetElement_long(code, 0);
    } catch (const VekException&) {
    }
    return -1;
}

} // namespace

// Names differing only in case are one key: adding "ping" after "Ping" replaces that entry, and
// the key keeps its first spelling.
bool VekNoCaseLess::operator()(const std::wstring& a, const std::wstring& b) const
{
    return stringCompareNoCase(a.c_str(), b.c_str()) < 0;
}

VekSatelliteImpl::~VekSatelliteImpl()
{
    logDebug(L"destroying satellite");
    // Comes before the deletions because requests arriving over the bus run these handlers. What
    // is left in the table afterwards was never registered or could not be withdrawn.
    disconnect();
    for (auto& entry : services) delete entry.second.handler;
}

// Each true must be paired with one leave; on false the count has already been given back.
bool VekSatelliteImpl::enter()
{
    // Counted before bus is read: a disconnection that took bus away
    // afterwards waits for this request.
    ++inFlight.counter;
    if (bus) return true;
    // Goes through leave instead of a bare decrement, because a disconnection may already be
    // waiting and this may be the step to zero that has to wake it.
    leave();
    return false;
}

void VekSatelliteImpl::leave()
{
    if (--inFlight.counter != 0) return;
    // The lock orders this wake after a waiter's test of the count.
    PScopedLock lock(inFlight);
    inFlight.broadcast();
}

LONG VekSatelliteImpl::connect(const std::wstring& address, const std::wstring& name)
{
    logDebug(L"connecting satellite %ls to %ls", name.c_str(), address.c_str());
    std::wstring host = address;
    uint16_t port = 0;
    const auto colon = address.find(L':');
    if (colon != std::wstring::npos) {
        host = address.substr(0, colon);
        port = static_cast<uint16_t>(std::wcstoul(address.c_str() + colon + 1, nullptr, 10));
        // wcstoul would also accept blanks or a sign, so the port counts only if a digit follows
        // the colon: "box:7000" gives 7000, while "box:", "box:-1" and "box" give 0.
        const wchar_t first = colon + 1 < address.size() ? address[colon + 1] : L'\0';
        if (!(first >= L'0' && first <= L'9')) port = 0;
    }
    if (host == L"localhost") host = L"127.0.0.1";
    // Connecting again to the same target under the same name succeeds without doing anything; any
    // other target or name gives 1 until disconnect has been called.
    if (bus) return (name == satelliteName && host == directoryHost && port == directoryPort) ? 0 : 1;

    VEK* vek = nullptr;
    const HRESULT created = VekCreate(&vek, &VekSatelliteImpl::requestHandler, &VekSatelliteImpl::statusCallback, this);
    if (created < 0) return created;
    directoryMode = name == kVekDirectoryName;
    const std::string hostText = kiv::platform::wideToUtf8(host);
    if (!directoryMode) {
        // The satellite first announces itself with an empty service list; a satellite bearing the
        // directory's name skips this step.
        HeldVariant none, code;
        const HRESULT hr = VekConnect(vek, hostText.c_str(), port, name, none.v, &code.v);
        const int rc = codeOf(code.v);
        if (hr < 0 || rc != 0) {
            if (hr < 0)
                logDebug(L"Registration failed: hr = %d (0x%x)", hr, hr);
            else
                logDebug(L"Registration failed: retcode = %d (0x%x)", rc, rc);
            // bus is still null here, so no counted call can hold vek and it is torn down directly
            // instead of through disconnect.
            VekDisconnect(vek);
            VekDestroy(vek);
            return hr < 0 ? hr : rc;
        }
    }
    // Stored before registerLocked runs, which reads the host, port and name from these members.
    directoryHost = host;
    directoryPort = port;
    satelliteName = name;
    {
        PScopedLock lock(vek->stateLock);
        vek->satelliteName = name;
    }
    {
        PScopedLock lock(inFlight);
        bus = vek;
    }
    // Runs on each new connection. Services added in it are Declared and go out with the
    // registerLocked call below.
    owner->DeclareServices();
    // Listed so that the directory knows the service, but without a handler: dispatch recognises
    // the name before it looks into the table.
    addService(kVekServiceAvailabilityChanged, L"", nullptr);
    const LONG registered = registerLocked();
    if (registered != 0) {
        disconnect();
        return registered;
    }
    PScopedLock lock(listenerLock);
    // Covers names that addListener only recorded while there was no connection. The outcome does
    // not change the result of connect.
    sendListeners(watchedNames(), true);
    return 0;
}

// Must not be called between enter and leave on the same thread, since it would wait for its own
// count.
void VekSatelliteImpl::disconnect()
{
    if (!bus) return;
    // Both withdrawals need bus, because enter refuses calls once it is null; hence they precede
    // the exchange.
    unregisterServices(true);
    {
        PScopedLock lock(listenerLock);
        sendListeners(watchedNames(), false);
    }
    VEK* vek = nullptr;
    {
        PScopedLock lock(inFlight);
        // When two threads disconnect at once, only one gets the pointer from the exchange; the
        // other sees null and returns.
        vek = bus.exchange(nullptr);
    }
    if (!vek) return;
    logDebug(L"disconnecting satellite %ls from %ls", satelliteName.c_str(), directoryHost.c_str());
    VekDisconnect(vek);
    {
        // A counted call may still be using the pointer it read from bus, so destruction waits for
        // zero. The count is tested again after each wake.
        PScopedLock lock(inFlight);
        while (inFlight.counter > 0) inFlight.waitCondition();
    }
    VekDestroy(vek);
}

LONG VekSatelliteImpl::request(const wchar_t* destination, const wchar_t* service, const VARIANT& parameters, VARIANT* result,
                               int flags, VARIANT* returnCodes)
{
    // Counted for the whole bus call, which keeps disconnect from destroying the bus object under
    // it. Unconnected gives 1.
    if (!enter()) return 1;
    BSTR destinationText = SysAllocString(destination ? destination : L"");
    BSTR serviceText = SysAllocString(service ? service : L"");
    HRESULT hr = S_OK;
    try {
        hr = VekRequest(bus, destinationText, serviceText, parameters, result, flags, returnCodes);
    } catch (...) {
        // The exception path has to give the count back as well, or a later disconnect would wait
        // for ever.
        SysFreeString(destinationText);
        SysFreeString(serviceText);
        leave();
        throw;
    }
    SysFreeString(destinationText);
    SysFreeString(serviceText);
    leave();
    return hr;
}

void VekSatelliteImpl::collect(int from, int to, VARIANT& out)
{
    PScopedWriteLock lock(&tableLock);
    // Sized for the whole table but filled from the front: with three services and one match, only
    // slot 0 is written.
    VUtil::CreateVariantArray(out, static_cast<LONG>(services.size()));
    LONG index = 0;
    for (auto& entry : services) {
        if (entry.second.state != from) continue;
        PutServiceEntry(out, index++, entry.first, entry.second.helpText);
        // Changed under the same lock as the listing, so the new state marks exactly the entries
        // that were sent.
        entry.second.state = to;
    }
}

// Works in three steps: list and mark under the lock, call the directory without it, then settle
// the marks under it again. Requests can thus be dispatched while the call is out.
LONG VekSatelliteImpl::registerLocked()
{
    VEK* vek = bus;
    if (!vek) return 1;
    HeldVariant list;
    {
        // The directory replaces a satellite's services with each list it
        // gets, so the list holds what is registered already besides the new ones.
        PScopedWriteLock lock(&tableLock);
        VUtil::CreateVariantArray(list.v, static_cast<LONG>(services.size()));
        LONG index = 0;
        for (auto& entry : services) {
            if (entry.second.state == VekServiceEntry::Declared) {
                PutServiceEntry(list.v, index++, entry.first, entry.second.helpText);
                entry.second.state = VekServiceEntry::Registering;
            } else if (entry.second.state == VekServiceEntry::Registered) {
                PutServiceEntry(list.v, index++, entry.first, entry.second.helpText);
            }
        }
    }
    HeldVariant code;
    const std::string host = kiv::platform::wideToUtf8(directoryHost);
    const HRESULT hr = VekConnect(vek, host.c_str(), directoryPort, satelliteName, list.v, &code.v);
    const int rc = hr < 0 ? hr : codeOf(code.v);
    PScopedWriteLock lock(&tableLock);
    // Only entries still Registering are settled. One added again meanwhile is Declared and waits
    // for the next registration, and one removed meanwhile stays ToWithdraw. After a failure the
    // entries fall back to Declared, so the next call sends them again.
    for (auto& entry : services)
        if (entry.second.state == VekServiceEntry::Registering)
            entry.second.state = rc == 0 ? VekServiceEntry::Registered : VekServiceEntry::Declared;
    return rc;
}

LONG VekSatelliteImpl::registerServices()
{
    if (!enter()) return 1;
    const LONG rc = registerLocked();
    leave();
    return rc;
}

LONG VekSatelliteImpl::unregisterLocked(bool all)
{
    VEK* vek = bus;
    // Adds the registered services to those removeService has marked. Declared entries are not
    // touched and go out with a later registration.
    if (all) {
        PScopedWriteLock lock(&tableLock);
        for (auto& entry : services)
            if (entry.second.state == VekServiceEntry::Registered) entry.second.state = VekServiceEntry::ToWithdraw;
    }
    HeldVariant list;
    collect(VekServiceEntry::ToWithdraw, VekServiceEntry::Withdrawing, list.v);
    HeldVariant code;
    const HRESULT hr = VekUnRegister(vek, list.v, &code.v);
    const int rc = hr < 0 ? hr : codeOf(code.v);
    std::vector<VekSatelliteDelegateGeneric*> gone;
    {
        PScopedWriteLock lock(&tableLock);
        for (auto it = services.begin(); it != services.end();) {
            // An entry that addService renewed during the call is Declared by now and survives,
            // together with its new handler.
            if (it->second.state != VekServiceEntry::Withdrawing) {
                ++it;
                continue;
            }
            if (rc != 0) {
                // After a failure the entry keeps its handler and is tried again by the next
                // unregistration.
                it->second.state = VekServiceEntry::ToWithdraw;
                ++it;
                continue;
            }
            gone.push_back(it->second.handler);
            it = services.erase(it);
        }
    }
    // Deleted outside the lock, so no handler's destructor runs with the table locked. Erasing
    // needed the write lock, which dispatch's read lock holds off while a handler runs, and later
    // look-ups no longer find the entry.
    for (auto* handler : gone) delete handler;
    if (rc == 0) {
        // A later re-registration sends what is still registered, not what was withdrawn.
        HeldVariant remaining;
        {
            PScopedReadLock lock(&tableLock);
            VUtil::CreateVariantArray(remaining.v, static_cast<LONG>(services.size()));
            LONG index = 0;
            for (auto& entry : services)
                if (entry.second.state == VekServiceEntry::Registered)
                    PutServiceEntry(remaining.v, index++, entry.first, entry.second.helpText);
        }
        PScopedLock lock(vek->stateLock);
        VariantClear(&vek->services);
        VariantCopy(&vek->services, &remaining.v);
    }
    return rc;
}

LONG VekSatelliteImpl::unregisterServices(bool all)
{
    if (!enter()) return 1;
    const LONG rc = unregisterLocked(all);
    leave();
    return rc;
}

void VekSatelliteImpl::addService(const std::wstring& name, const std::wstring& helpText, VekSatelliteDelegateGeneric* handler)
{
    VekSatelliteDelegateGeneric* old = nullptr;
    {
        PScopedWriteLock lock(&tableLock);
        auto& entry = services[name];
        old = entry.handler;
        entry.helpText = helpText;
        entry.handler = handler;
        // Even a registered service goes back to Declared, so that a changed help text is sent
        // with the next registration.
        entry.state = VekServiceEntry::Declared;
    }
    // Adding the same handler again, for instance with a new help text, must not delete it.
    if (old != handler) delete old;
}

void VekSatelliteImpl::removeService(const std::wstring& name)
{
    PScopedWriteLock lock(&tableLock);
    auto it = services.find(name);
    // Only a mark: dispatch does not look at the state, so requests still reach the handler until
    // unregisterServices has withdrawn the entry. An unknown name is ignored.
    if (it != services.end()) it->second.state = VekServiceEntry::ToWithdraw;
}

// In directory mode the handler also gets the connection. returnCode receives the handler's value,
// or -2 if the service is unknown or has no handler.
void VekSatelliteImpl::dispatch(int connection, const wchar_t* source, const wchar_t* service, const VARIANT& parameters,
                                VARIANT* result, int* returnCode)
{
    const std::wstring name = service ? service : L"";
    try {
        // Compared exactly, with case, unlike the table's look-up.
        if (name == kVekServiceAvailabilityChanged) {
            const std::wstring satellite = VUtil::GetElementWString(parameters, 0);
            const std::wstring offered = VUtil::GetElementWString(parameters, 1);
            const int available = VUtil::GetElement_int(parameters, 2);
            logDebug(L"OnServiceAvailabilityChanged %ls/%ls/%d", satellite.c_str(), offered.c_str(), available);
            owner->OnServiceAvailabilityChanged(satellite.c_str(), offered.c_str(), available);
            return;
        }
        // Shared for the look-up and the call: AddService may not delete a
        // handler while a request runs it.
        PScopedReadLock lock(&tableLock);
        auto it = services.find(name);
        if (it == services.end() || !it->second.handler) {
            *returnCode = -2;
            return;
        }
        *returnCode = directoryMode ? it->second.handler->InvokeWithConnection(connection, source, parameters, result)
                                    : it->second.handler->Invoke(source, parameters, result);
    } catch (const VekException& e) {
        *returnCode = e.getCode();
        // A VekException brings its own code, while the other exceptions caught below all become
        // -1.
        logWarn(L"vek service '%ls' error: %ls\n", name.c_str(), e.getMessage());
    } catch (const std::logic_error& e) {
        *returnCode = -1;
        logWarn(L"vek service '%ls' error: %ls\n", name.c_str(), kiv::platform::utf8ToWide(e.what()).c_str());
    } catch (const std::string& e) {
        *returnCode = -1;
        logWarn(L"vek service '%ls' error: %ls\n", name.c_str(), kiv::platform::utf8ToWide(e).c_str());
    } catch (const std::exception& e) {
        // Left alone it would reach std::terminate on the connection thread and end every module of the process.
        *returnCode = -1;
        logWarn(L"vek service '%ls' error: %ls\n", name.c_str(), kiv::platform::utf8ToWide(e.what()).c_str());
    } catch (...) {
        *returnCode = -1;
        logWarn(L"vek service '%ls' error: %ls\n", name.c_str(), L"unknown exception");
    }
}

// Copies the set, so the caller must hold listenerLock.
std::vector<std::wstring> VekSatelliteImpl::watchedNames()
{
    return std::vector<std::wstring>(watched.begin(), watched.end());
}

LONG VekSatelliteImpl::sendListeners(const std::vector<std::wstring>& names, bool add)
{
    if (names.empty()) return 0;
    HeldVariant params, result, codes;
    // The names travel as one list in a single request, and an empty list has already returned 0
    // without one.
    if (!BuildServiceNameList(params.v, names)) return VEK_R_BUILDPARAMS;
    const wchar_t* service = add ? kVekServiceAddListener : kVekServiceRemoveListener;
    const LONG hr = request(kVekDirectoryName, service, params.v, &result.v, VEK_NOFLAGS, &codes.v);
    const int rc = codeOf(codes.v);
    if (hr != 0) {
        logError(L"Failed to %ls : %X", service, hr);
        if (add) return hr;
    } else if (rc != 0) {
        logError(L"Failed to %ls : %X", service, rc);
    }
    return rc;
}

LONG VekSatelliteImpl::addListener(const std::wstring& service)
{
    PScopedLock lock(listenerLock);
    // Recorded before the connection is tested, so a name added while unconnected returns 0 and is
    // sent by the next connect. Unlike the service table, this set tells upper from lower case.
    watched.insert(service);
    if (!bus) return 0;
    return sendListeners({service}, true);
}

LONG VekSatelliteImpl::removeListener(const std::wstring& service)
{
    PScopedLock lock(listenerLock);
    watched.erase(service);
    if (!bus) return 0;
    return sendListeners({service}, false);
}

HRESULT VekSatelliteImpl::requestHandler(VEK* /*vek*/, void* userData, SOCKET connection, BSTR source, BSTR service,
                                         VARIANT parameters, VARIANT* result, int* returnCode)
{
    // userData is the object that connect passed to VekCreate.
    auto* self = static_cast<VekSatelliteImpl*>(userData);
    // Goes through the owner first, whose own OnServiceRequested leads back to dispatch. A null
    // BSTR stands for an empty string, so it is replaced before being passed on.
    return self->owner->OnServiceRequested(connection, source ? source : L"", service ? service : L"", parameters, result,
                                           returnCode);
}

HRESULT VekSatelliteImpl::statusCallback(VEK* /*vek*/, void* userData, int satelliteId, VEKSTATUS status)
{
    auto* self = static_cast<VekSatelliteImpl*>(userData);
    // While connect is still making its first contact bus is null, and nothing is sent here, as
    // connect sends the names itself at its end. The owner is told of the status in either case.
    if (status == VEK_ALIVE && self->bus) {
        logDebug(L"VekOnlineStatusChanged alive, reregistering service availability listeners");
        PScopedLock lock(self->listenerLock);
        self->sendListeners(self->watchedNames(), true);
    }
    return self->owner->OnStatusChange(satelliteId, status);
}
