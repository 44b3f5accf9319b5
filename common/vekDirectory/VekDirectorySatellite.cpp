#include "VekDirectorySatellite.h"

#include "kiv/vek/NetAddress.h"
#include "kiv/vek/VUtil.h"
#include "kiv/vek/VekErrorKinds.h"
#include "kiv/vek/VekDirectoryContract.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CRegistry.h"
#include "kiv/platform/Text.h"
#include "kiv/platform/HeldVariant.h"
#include "kiv/platform/Tick.h"

#include <cstdio>
#include <fstream>

namespace {

/// A directory service handler: a member of the directory taking the connection first.
class DirectoryHandler : public VekSatelliteDelegateGeneric {
public:
    using Method = int (VekDirectorySatellite::*)(int, const wchar_t*, const VARIANT&, VARIANT*);
    DirectoryHandler(VekDirectorySatellite* owner, Method method) : m_owner(owner), m_method(method) {}
    int Invoke(const wchar_t* source, const VARIANT& parameters, VARIANT* result) override
    {
        return (m_owner->*m_method)(-1, source, parameters, result);
    }
    int InvokeWithConnection(int connection, const wchar_t* source, const VARIANT& parameters, VARIANT* result) override
    {
        return (m_owner->*m_method)(connection, source, parameters, result);
    }

private:
    VekDirectorySatellite* m_owner;
    Method m_method;
};

std::string readListenAddress()
{
    std::wstring value;
    auto registry = CRegistry::getInstance();
    if (registry && registry->getString(kVekConfigKey, L"vek.listenAddress", value) && !value.empty()) {
        const std::string text = kiv::platform::wideToUtf8(value);
        in_addr a{};
        if (::inet_pton(AF_INET, text.c_str(), &a) == 1) return text;
    }
    return "127.0.0.1";
}

/// The host under which the others reach the satellite on this connection.
std::wstring peerHost(int connection, const std::wstring& registered)
{
    if (connection < 0) return registered;
    const std::string peer = getPeerAddress(connection);
    if (peer.empty()) return registered;
    return kiv::platform::utf8ToWide(peer.rfind("127.", 0) == 0 ? std::string("127.0.0.1") : peer);
}

/// A satellite withdraws only its own registration: a request whose sender
/// is another satellite could otherwise drop a live name and take it over.
void refuseUnlessOwn(const wchar_t* source, const std::wstring& name, const wchar_t* service)
{
    const std::wstring caller = source ? source : L"";
    if (DirectoryNoCaseLess()(caller, name) || DirectoryNoCaseLess()(name, caller)) {
        logWarn(L"VekDirectory: refused %ls of %ls from %ls: a satellite withdraws only itself", service, name.c_str(),
                caller.c_str());
        throw VekAccessDeniedException(L"a satellite withdraws only its own registration");
    }
}

/// The services of a registration array's element 6: [name, help text] pairs; empty elements skipped.
void readServices(const VARIANT& params, std::map<std::wstring, std::wstring, DirectoryNoCaseLess>& out)
{
    HeldVariant list;
    VUtil::GetElement_VARIANT(params, kRegisterServices, list.v);
    if (list.v.vt == VT_EMPTY) return;
    const LONG n = VUtil::checkArrayType(list.v, VT_VARIANT, 0, true, L"services");
    for (LONG i = 0; i < n; ++i) {
        HeldVariant entry;
        VUtil::GetElement_VARIANT(list.v, i, entry.v);
        if (entry.v.vt == VT_EMPTY) continue;
        VUtil::checkArrayType(entry.v, VT_VARIANT, 2, true, L"service");
        out[VUtil::GetElementWString(entry.v, 0)] = VUtil::GetElementWString(entry.v, 1);
    }
}

std::vector<std::wstring> serviceNames(const VARIANT& params)
{
    std::map<std::wstring, std::wstring, DirectoryNoCaseLess> services;
    readServices(params, services);
    std::vector<std::wstring> names;
    for (const auto& s : services) names.push_back(s.first);
    return names;
}

std::vector<std::wstring> nameList(const VARIANT& params)
{
    const LONG n = VUtil::checkArrayType(params, VT_BSTR, 0, true, L"service names");
    std::vector<std::wstring> names;
    for (LONG i = 0; i < n; ++i) names.push_back(VUtil::GetElementWString(params, i));
    return names;
}

} // namespace

VekDirectorySatellite::VekDirectorySatellite() = default;

VekDirectorySatellite::~VekDirectorySatellite()
{
    stop();
}

std::string VekDirectorySatellite::loadServerId()
{
    auto registry = CRegistry::getInstance();
    std::wstring stored;
    if (registry && registry->getString(kVekConfigKey, kServerIdValue, stored) && !stored.empty())
        return kiv::platform::wideToUtf8(stored);
    unsigned char bytes[16] = {};
    std::ifstream random("/dev/urandom", std::ios::binary);
    random.read(reinterpret_cast<char*>(bytes), sizeof bytes);
    char text[33] = {};
    for (int i = 0; i < 16; ++i) std::snprintf(text + 2 * i, 3, "%02x", bytes[i]);
    if (registry) registry->setString(kVekConfigKey, kServerIdValue, kiv::platform::utf8ToWide(text));
    return text;
}

void VekDirectorySatellite::DeclareServices()
{
    AddService(kVekServiceRegister, L"Registers a satellite and its services",
               new DirectoryHandler(this, &VekDirectorySatellite::onRegister));
    AddService(kVekServiceUnRegister, L"Withdraws services of a satellite",
               new DirectoryHandler(this, &VekDirectorySatellite::onUnRegister));
    AddService(kVekServiceRemoveSatellite, L"Removes a satellite",
               new DirectoryHandler(this, &VekDirectorySatellite::onRemoveSatellite));
    AddService(kVekServiceGetServiceReg, L"Satellites that offer a service",
               new DirectoryHandler(this, &VekDirectorySatellite::onGetServiceReg));
    AddService(kVekServiceAddListener, L"Starts watching services",
               new DirectoryHandler(this, &VekDirectorySatellite::onAddListener));
    AddService(kVekServiceRemoveListener, L"Stops watching services",
               new DirectoryHandler(this, &VekDirectorySatellite::onRemoveListener));
}

LONG VekDirectorySatellite::start()
{
    if (isConnected()) return 0;
    m_serverId = loadServerId();
    m_listenAddress = readListenAddress();
    const std::wstring address = kiv::platform::utf8ToWide(m_listenAddress);
    const LONG rc = Connect(address.c_str(), kVekDirectoryName);
    if (rc != 0) {
        logError(L"VekDirectory: failed to start: %d (0x%x)", rc, rc);
        return rc;
    }
    m_stopPings.reset();
    m_announcer = std::make_unique<DirectoryAnnouncer>(m_serverId, static_cast<uint16_t>(getSatellitePort()),
                                                       m_listenAddress, [this] { pingSatellites(kPingFreshMs); });
    if (!m_announcer->start()) {
        logWarn(L"VekDirectory: serving without announcements");
        m_pinger = std::make_unique<PThread>(this, &VekDirectorySatellite::pingLoop);
    }
    logInfo(L"VekDirectory serving on %s:%u as %s", m_listenAddress.c_str(), getSatellitePort(), m_serverId.c_str());
    return 0;
}

void VekDirectorySatellite::stop()
{
    // Also ends a round of pings before an announcement.
    m_stopPings.signal();
    if (m_pinger) {
        m_pinger->join();
        m_pinger.reset();
    }
    if (m_announcer) {
        m_announcer->stop();
        m_announcer.reset();
    }
    Disconnect();
}

int VekDirectorySatellite::pingLoop(PThreadArg)
{
    while (!m_stopPings.waitFor(kPingEveryMs))
        pingSatellites(0);
    return 0;
}

void VekDirectorySatellite::pingSatellites(uint32_t freshMs)
{
    const uint32_t now = kiv::platform::GetTickCount();
    // The directory's own registration is alive while this runs; a ping of
    // it would only hold one of the connections its callers are counted in.
    int own = 0;
    if (GetSatelliteId(&own) != 0) own = 0;
    std::map<int, uint32_t> answered;
    for (const auto& r : m_table.snapshot()) {
        if (m_stopPings.isSet()) return;
        if (own > 0 && r.id == own) continue;
        const auto last = m_answered.find(r.id);
        if (freshMs > 0 && last != m_answered.end() && now - last->second < freshMs) {
            answered.insert(*last);
            continue;
        }
        VEKSTATUS status = VEK_UNKNOWN;
        DirectoryPingSatellite(nullptr, r.host.c_str(), r.port, r.id, &status);
        const auto notices = m_table.pingResult(r.id, status == VEK_ALIVE);
        if (status == VEK_ALIVE)
            answered[r.id] = kiv::platform::GetTickCount();
        else
            logDebug(L"VekDirectory: %ls (%d) did not answer its ping", r.name.c_str(), r.id);
        send(notices);
    }
    // Satellites that went are forgotten.
    m_answered.swap(answered);
}

void VekDirectorySatellite::send(const std::vector<DirectoryNotice>& notices)
{
    for (const auto& n : notices) {
        HeldVariant params, result, codes;
        VUtil::CreateVariantArray(params.v, 3);
        VUtil::PutElement_wstring(params.v, 0, n.satellite);
        VUtil::PutElement_wstring(params.v, 1, n.service);
        VUtil::PutElement_long(params.v, 2, n.available);
        Request(n.watcher.c_str(), kVekServiceAvailabilityChanged, params.v, &result.v, VEK_ASYNCHRONOUS, &codes.v);
    }
}

int VekDirectorySatellite::onRegister(int connection, const wchar_t* source, const VARIANT& parameters, VARIANT* result)
{
    VUtil::checkArrayType(parameters, VT_VARIANT, kRegisterElements, true, L"Register");
    DirectoryRegistration incoming;
    incoming.name = VUtil::GetElementWString(parameters, kRegisterName);
    incoming.address = VUtil::GetElementWString(parameters, kRegisterAddress);
    incoming.port = VUtil::GetElement_ushort(parameters, kRegisterPort);
    const int claimed = VUtil::GetElement_int(parameters, kRegisterSatelliteId);
    readServices(parameters, incoming.services);
    if (incoming.name.empty()) throw VekInvalidParameterException(L"Register: empty satellite name");
    incoming.host = peerHost(connection, incoming.address);
    const auto outcome = m_table.registerSatellite(incoming, claimed, [this](const DirectoryRegistration& holder) {
        VEKSTATUS status = VEK_UNKNOWN;
        DirectoryPingSatellite(nullptr, holder.host.c_str(), holder.port, holder.id, &status);
        return status == VEK_ALIVE;
    });
    if (outcome.returnCode != 0) {
        logWarn(L"VekDirectory: refused Register of %ls from %ls:%u: the name is held by a live satellite",
                incoming.name.c_str(), incoming.host.c_str(), incoming.port);
        return outcome.returnCode;
    }
    VUtil::CreateVariantArray(*result, 2);
    VUtil::PutElement_wstring(*result, 0, kiv::platform::utf8ToWide(m_serverId));
    VUtil::PutElement_long(*result, 1, outcome.id);
    send(outcome.notices);
    return 0;
}

int VekDirectorySatellite::onUnRegister(int, const wchar_t* source, const VARIANT& parameters, VARIANT*)
{
    VUtil::checkArrayType(parameters, VT_VARIANT, kRegisterElements, true, L"UnRegister");
    const std::wstring name = VUtil::GetElementWString(parameters, kRegisterName);
    refuseUnlessOwn(source, name, L"UnRegister");
    const int id = VUtil::GetElement_int(parameters, kRegisterSatelliteId);
    send(m_table.unregisterServices(id, name, serviceNames(parameters)));
    return 0;
}

int VekDirectorySatellite::onRemoveSatellite(int, const wchar_t* source, const VARIANT& parameters, VARIANT*)
{
    VUtil::checkArrayType(parameters, VT_VARIANT, kRegisterElements, true, L"RemoveSatellite");
    const std::wstring name = VUtil::GetElementWString(parameters, kRegisterName);
    refuseUnlessOwn(source, name, L"RemoveSatellite");
    const int id = VUtil::GetElement_int(parameters, kRegisterSatelliteId);
    send(m_table.removeSatellite(id, name));
    return 0;
}

int VekDirectorySatellite::onGetServiceReg(int, const wchar_t*, const VARIANT& parameters, VARIANT* result)
{
    VUtil::checkArrayType(parameters, VT_VARIANT, 4, true, L"GetServiceReg");
    const std::wstring destination = VUtil::GetElementWString(parameters, 0);
    const std::wstring service = VUtil::GetElementWString(parameters, 1);
    const auto found = m_table.lookup(destination, service, kVekDirectoryName);
    VUtil::CreateVariantArray(*result, static_cast<LONG>(found.size()));
    for (std::size_t i = 0; i < found.size(); ++i) {
        const DirectoryRegistration& r = found[i];
        HeldVariant entry;
        VUtil::CreateVariantArray(entry.v, 7);
        VUtil::PutElement_wstring(entry.v, 0, service);
        auto help = r.services.find(service);
        VUtil::PutElement_wstring(entry.v, 1, help != r.services.end() ? help->second : std::wstring());
        VUtil::PutElement_wstring(entry.v, 2, r.name);
        VUtil::PutElement_wstring(entry.v, 3, r.host);
        VUtil::PutElement_ushort(entry.v, 4, r.port);
        VUtil::PutElement_wstring(entry.v, 5, r.address);
        VUtil::PutElement_long(entry.v, 6, r.id);
        VUtil::PutElement_VARIANT(*result, static_cast<LONG>(i), entry.v);
    }
    return 0;
}

int VekDirectorySatellite::onAddListener(int, const wchar_t* source, const VARIANT& parameters, VARIANT*)
{
    const auto names = nameList(parameters);
    send(m_table.addWatch(source ? source : L"", names));
    return 0;
}

int VekDirectorySatellite::onRemoveListener(int, const wchar_t* source, const VARIANT& parameters, VARIANT*)
{
    m_table.removeWatch(source ? source : L"", nameList(parameters));
    return 0;
}
