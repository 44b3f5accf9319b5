// Registration of a satellite with the directory "MainRegister": connecting,
// withdrawing services, disconnecting, service look-ups and the reaction to
// the directory's status as discovery reports it.

#include "kiv/vek/VekBus.h"

#include "kiv/vek/VUtil.h"
#include "kiv/vek/VekDirectoryContract.h"
#include "kiv/vek/VekDiscoverClient.h"
#include "kiv/vek/VekException.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CRegistry.h"
#include "kiv/foundation/ScopedLocks.h"
#include "kiv/platform/Text.h"
#include "kiv/platform/Tick.h"
#include "kiv/platform/HeldVariant.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <cstdlib>
#include <stdexcept>

using kiv::platform::GetTickCount;

namespace {

/// VekConnect without touching the set of live objects (the status reports
/// hold its mutex). With expectedKey, the directory is only taken when its
/// answer carries that server id; until then the satellite keeps the one it had.
HRESULT connectTo(VEK* vek, const char* directoryHost, uint16_t directoryPort, const std::wstring& satelliteName,
                  const VARIANT& services, VARIANT* returnCode, const std::string* expectedKey = nullptr);

void setCode(VARIANT* out, int code)
{
    if (!out) return;
    VariantClear(out);
    out->vt = VT_I4;
    out->lVal = code;
}

/// One call of a directory service at host:port on the caller's thread, reply
/// limited to 30000 ms. The HRESULT of the transport; returnCode and result
/// from the reply.
HRESULT directoryCallAt(VEK* vek, const std::string& host, uint16_t port, const wchar_t* service,
                        const VARIANT& parameters, int& returnCode, VARIANT* result)
{
    auto request = std::make_shared<RequestData>();
    request->vek = vek;
    request->service = service;
    request->flags = VEK_REPLYLIMIT;
    request->host = kiv::platform::utf8ToWide(host);
    request->port = port;
    request->parameters = std::shared_ptr<VARIANT>(new VARIANT, [](VARIANT* v) {
        VariantClear(v);
        delete v;
    });
    VariantInit(request->parameters.get());
    VariantCopy(request->parameters.get(), &parameters);
    const HRESULT hr = RequestOverTcp(request);
    returnCode = request->returnCode;
    if (result) {
        VariantClear(result);
        VariantCopy(result, &request->result);
    }
    return hr;
}

/// directoryCallAt on the satellite's directory.
HRESULT directoryCall(VEK* vek, const wchar_t* service, const VARIANT& parameters, int& returnCode, VARIANT* result)
{
    std::string host;
    {
        PScopedLock lock(vek->stateLock);
        host = vek->directoryHost;
    }
    return directoryCallAt(vek, host, vek->directoryPort, service, parameters, returnCode, result);
}

std::string resolveHost(const std::string& given)
{
    in_addr a{};
    if (::inet_pton(AF_INET, given.c_str(), &a) == 1) return given;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* found = nullptr;
    if (::getaddrinfo(given.c_str(), nullptr, &hints, &found) != 0 || !found) return given;
    char text[INET_ADDRSTRLEN] = {};
    const auto* address = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    ::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text);
    freeaddrinfo(found);
    return text;
}

HRESULT buildParams(VEK* vek, const VARIANT& services, VARIANT& out)
{
    std::wstring name, address;
    {
        PScopedLock lock(vek->stateLock);
        name = vek->satelliteName;
        address = vek->ownAddress;
    }
    return BuildRegisterArray(out, name, vek->ownPort, address, services, vek->satelliteId);
}

void notifyStatus(VEK* vek, VEKSTATUS status)
{
    // Whatever the directory's state became, its earlier answers are not trusted.
    vek->lookups.clear();
    if (vek->statusCallback) vek->statusCallback(vek, vek->userData, vek->satelliteId, status);
}

std::string keyOf(VEK* vek)
{
    PScopedLock lock(vek->stateLock);
    return vek->directoryKey;
}

/// Registers again at the directory's current address (under the set's mutex).
void reRegister(VEK* vek, const std::string& key, VEKSTATUS status)
{
    std::wstring name;
    HeldVariant services;
    {
        PScopedLock lock(vek->stateLock);
        name = vek->satelliteName;
        if (FAILED(VariantCopy(&services.v, &vek->services))) {
            logError(L"Reregistering satellite %ls: the list of services cannot be copied", name.c_str());
            return;
        }
    }
    logDebug(L"Reregistering satellite %ls", name.c_str());
    std::string location;
    if (vek->discovery) location = vek->discovery->getHostname(key);
    std::string host = location;
    uint16_t port = 0;
    const auto colon = location.find(':');
    if (colon != std::string::npos) {
        host = location.substr(0, colon);
        port = static_cast<uint16_t>(std::atoi(location.c_str() + colon + 1));
    }
    if (vek->discovery && !vek->discovery->mayReconnect(key)) {
        logDebug(L"Reregistering satellite %ls at %s waits: the host announced has not answered yet", name.c_str(),
                 location.c_str());
        return;
    }
    HeldVariant code;
    // The announcement that moved the directory may be anyone's on the
    // network: the satellite moves only to a directory that answers with
    // the server id it was announced under.
    connectTo(vek, host.c_str(), port, name, services.v, &code.v, &key);
    const int rc = code.v.vt == VT_I4 ? code.v.lVal : -1;
    if (rc != 0)
        logDebug(L"Failed to reregistering satellite %ls to %s:%hu: retcode = %d (0x%x)", name.c_str(), host.c_str(), port, rc, rc);
    else
        notifyStatus(vek, status);
}

} // namespace

HRESULT VekConnect(VEK* vek, const char* directoryHost, uint16_t directoryPort, const std::wstring& satelliteName,
                   const VARIANT& services, VARIANT* returnCode)
{
    // Reachable by the status reports again (after a VekDisconnect).
    if (vek) VekSetLive(vek, true);
    return connectTo(vek, directoryHost, directoryPort, satelliteName, services, returnCode);
}

namespace {

HRESULT connectTo(VEK* vek, const char* directoryHost, uint16_t directoryPort, const std::wstring& satelliteName,
                  const VARIANT& services, VARIANT* returnCode, const std::string* expectedKey)
{
    if (!vek) {
        setCode(returnCode, VEK_R_NOSERVER);
        return S_OK;
    }
    vek->aborting = false;
    // A (re-)registration may reach another directory than the answers came from.
    vek->lookups.clear();
    uint16_t port = directoryPort;
    if (port == 0) {
        DWORD configured = 0;
        port = readRegistryDWORD(kVekConfigKey, kVekDirectoryPortValue, configured) ? static_cast<uint16_t>(configured)
                                                                                     : kVekDirectoryPort;
    }
    const std::string given = directoryHost && *directoryHost ? directoryHost : "0.0.0.0";
    const std::string resolved = resolveHost(given);
    const auto takeDirectory = [&] {
        PScopedLock lock(vek->stateLock);
        vek->directoryHostGiven = given;
        vek->directoryHost = resolved;
        vek->directoryPort = port;
    };
    {
        PScopedLock lock(vek->stateLock);
        vek->satelliteName = satelliteName;
    }
    if (!expectedKey) takeDirectory();
    if (StartServer(vek) != 0) {
        setCode(returnCode, VEK_R_NOSERVER);
        return S_OK;
    }
    HeldVariant params;
    {
        PScopedLock lock(vek->stateLock);
        if (vek->ownAddress.empty()) vek->ownAddress = VekOwnAddress(VekListenAddress());
        VariantClear(&vek->services);
        VariantCopy(&vek->services, &services);
    }
    const HRESULT built = buildParams(vek, services, params.v);
    if (built != 0) {
        setCode(returnCode, built);
        return S_OK;
    }
    int rc = 0;
    HeldVariant result;
    // The directory itself registers with the port it bound, which may not be the configured one.
    const uint16_t callPort = expectedKey ? port : vek->directoryPort.load();
    const HRESULT hr = directoryCallAt(vek, resolved, callPort, kVekServiceRegister, params.v, rc, &result.v);
    if (hr < 0) {
        setCode(returnCode, hr);
        return S_OK;
    }
    if (hr > 0) rc = hr;
    setCode(returnCode, rc);
    if (rc != 0) return S_OK;
    int32_t id = vek->satelliteId;
    std::wstring key;
    ParseRegisterResult(result.v, id, key);
    if (expectedKey) {
        if (kiv::platform::wideToUtf8(key) != *expectedKey) {
            logWarn(L"Directory at %s:%hu answered as \"%ls\", not as the \"%s\" it was announced as: not taken",
                    resolved.c_str(), port, key.c_str(), expectedKey->c_str());
            setCode(returnCode, VEK_R_NOSERVER);
            return S_OK;
        }
        takeDirectory();
    }
    vek->satelliteId = id;
    if (!key.empty()) {
        PScopedLock lock(vek->stateLock);
        vek->directoryKey = kiv::platform::wideToUtf8(key);
    }
    vek->registered = true;
    vek->directoryStatus = VEK_ALIVE;
    vek->lastHeard = GetTickCount();
    if (vek->discovery) vek->discovery->answeredAt(keyOf(vek), resolved + ":" + std::to_string(callPort));
    notifyStatus(vek, VEK_ALIVE);
    return S_OK;
}

} // namespace

HRESULT VekUnRegister(VEK* vek, const VARIANT& services, VARIANT* returnCode)
{
    if (!vek) {
        if (returnCode) {
            VariantClear(returnCode);
            VUtil::PutSingleRetcode(*returnCode, VEK_R_NOSERVICE);
        }
        return S_OK;
    }
    HeldVariant params;
    const HRESULT built = buildParams(vek, services, params.v);
    if (built != 0) {
        setCode(returnCode, built);
        return S_OK;
    }
    int rc = 0;
    const HRESULT hr = directoryCall(vek, kVekServiceUnRegister, params.v, rc, nullptr);
    setCode(returnCode, hr < 0 ? hr : (hr > 0 ? hr : rc));
    return S_OK;
}

HRESULT VekDisconnect(VEK* vek)
{
    if (!vek) return S_OK;
    // Out of reach of the directory status reports first: a re-registration
    // on the discovery thread would start the server again while it stops.
    VekSetLive(vek, false);
    StopServer(vek);
    HRESULT outcome = S_OK;
    {
        PScopedLock lock(vek->cacheLock);
        std::wstring name;
        {
            PScopedLock state(vek->stateLock);
            name = vek->satelliteName;
        }
        if (vek->registered && !VekIsDirectoryName(name)) {
            PScopedUnlock unlocked(vek->cacheLock);
            HeldVariant empty, params;
            if (buildParams(vek, empty.v, params.v) == 0) {
                int rc = 0;
                const HRESULT hr = directoryCall(vek, kVekServiceRemoveSatellite, params.v, rc, nullptr);
                outcome = hr != 0 ? hr : rc;
            }
            vek->registered = false;
        }
        ClearConnectionCache(vek);
    }
    vek->lookups.clear();
    AbortPendingRequests(vek);
    return outcome;
}

HRESULT VekGetServiceReg(VEK* vek, const std::wstring& destination, const std::wstring& service, int flags, VARIANT* result)
{
    if (result) VariantClear(result);
    if (!vek) return VEK_E_NOVEK;
    HeldVariant params;
    std::wstring source;
    {
        PScopedLock lock(vek->stateLock);
        source = vek->satelliteName;
    }
    try {
        if (BuildGetServiceRegParams(params.v, destination, service, source, flags) != 0) return E_UNEXPECTED;
    } catch (const VekException&) {
        return E_UNEXPECTED;
    } catch (const std::logic_error&) {
        return E_UNEXPECTED;
    }
    int rc = 0;
    vek->lookups.countLookup();
    const HRESULT hr = directoryCall(vek, kVekServiceGetServiceReg, params.v, rc, result);
    if (hr < 0) {
        if (result) VariantClear(result);
        return hr;
    }
    return S_OK;
}

HRESULT VekGetSatelliteId(VEK* vek, int* satelliteId)
{
    if (!vek) return VEK_E_NOVEK;
    if (satelliteId) *satelliteId = vek->satelliteId;
    return S_OK;
}

void VekOnDirectoryStatus(const std::string& serverId, VEKSTATUS status)
{
    VekForEachLive([&](VEK* vek) {
        if (!vek->registered || keyOf(vek) != serverId) return;
        if (status == vek->directoryStatus) {
            if (status != VEK_ALIVE || GetTickCount() - vek->lastHeard < kVekSilenceLimitMs) return;
            std::wstring name;
            {
                PScopedLock lock(vek->stateLock);
                name = vek->satelliteName;
            }
            logDebug(L"No ping from directory to %ls", name.c_str());
            vek->directoryStatus = VEK_DEAD;
            notifyStatus(vek, VEK_DEAD);
            reRegister(vek, serverId, status);
            return;
        }
        if (status != VEK_ALIVE) {
            vek->directoryStatus = status;
            notifyStatus(vek, status);
            return;
        }
        reRegister(vek, serverId, status);
    });
}
