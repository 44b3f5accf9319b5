/*
 * Forwards a satellite's public calls to its VekSatelliteImpl, turning nullable C strings into
 * std::wstring where the implementation takes those. Bus events travel the other way: the
 * implementation calls OnServiceRequested, OnServiceAvailabilityChanged and OnStatusChange on this
 * object, and OnServiceRequested hands the request back to the implementation's service table. A
 * service added here is only declared locally; the directory learns of it from RegisterServices or
 * while connecting.
 */
#include "kiv/vek/VekSatellite.h"

#include "VekSatelliteImpl.h"

#include "kiv/vek/VekDiscoverClient.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/platform/Text.h"

namespace {

// A null pointer becomes the empty string, since building a std::wstring from null is undefined.
std::wstring textOf(const wchar_t* text)
{
    return text ? std::wstring(text) : std::wstring();
}

} // namespace

VekSatellite::VekSatellite() : m_impl(std::make_unique<VekSatelliteImpl>(this)) {}

VekSatellite::~VekSatellite()
{
    m_impl->disconnect();
}

LONG VekSatellite::Connect(const wchar_t* address, const wchar_t* name)
{
    return m_impl->connect(textOf(address), textOf(name));
}

LONG VekSatellite::ConnectUser(const wchar_t* user, const wchar_t* name)
{
    auto discovery = VekDiscoverClient::instance();
    std::wstring host;
    // 404 stands both for a missing discovery client and for a wait that did not return 0; other
    // codes come from Connect.
    if (!discovery || discovery->waitForUser(textOf(user), 25000, host) != 0) return 404;
    return Connect(host.c_str(), name);
}

void VekSatellite::Disconnect()
{
    m_impl->disconnect();
}

LONG VekSatellite::Request(const wchar_t* destination, const wchar_t* service, const VARIANT& parameters, VARIANT* result,
                           VEKFLAGS flags, VARIANT* returnCodes)
{
    return m_impl->request(destination, service, parameters, result, flags, returnCodes);
}

LONG VekSatellite::DirectoryPingSatellite(const wchar_t* /*unused*/, const wchar_t* host, uint16_t port, int satelliteId,
                                          VEKSTATUS* status)
{
    VEK* vek = m_impl->bus;
    if (!vek) return VEK_E_NOVEK;
    return VekDirectoryPingSatellite(vek, textOf(host), port, satelliteId, status);
}

LONG VekSatellite::GetSatelliteId(int* satelliteId)
{
    VEK* vek = m_impl->bus;
    if (!vek) return VEK_E_NOVEK;
    return VekGetSatelliteId(vek, satelliteId);
}

LONG VekSatellite::AddServiceAvailabilityListener(const wchar_t* service)
{
    return m_impl->addListener(textOf(service));
}

LONG VekSatellite::RemoveServiceAvailabilityListener(const wchar_t* service)
{
    return m_impl->removeListener(textOf(service));
}

bool VekSatellite::isConnected() const
{
    return m_impl->bus != nullptr;
}

// The pointer goes into the implementation's own string, so it holds only until a later Connect
// assigns a name. Disconnect leaves the name as it was.
const wchar_t* VekSatellite::getSatelliteName() const
{
    return m_impl->satelliteName.c_str();
}

unsigned VekSatellite::getSatellitePort() const
{
    VEK* vek = m_impl->bus;
    return vek ? vek->ownPort.load() : 0;
}

void VekSatellite::setLogger(const std::shared_ptr<CBBLog>& logger)
{
    setModuleLogger(logger);
}

void VekSatellite::setLogger(std::shared_ptr<CBBLog>&& logger)
{
    setModuleLogger(logger);
}

LONG VekSatellite::RegisterServices()
{
    return m_impl->registerServices();
}

LONG VekSatellite::UnregisterServices(bool all)
{
    return m_impl->unregisterServices(all);
}

// The table takes ownership of handler and deletes it when it is replaced, withdrawn or left over
// at destruction, so it must come from new.
void VekSatellite::AddService(const wchar_t* name, const wchar_t* helpText, VekSatelliteDelegateGeneric* handler)
{
    m_impl->addService(textOf(name), textOf(helpText), handler);
}

void VekSatellite::AddService_function(const wchar_t* name, const wchar_t* helpText, VekSatelliteDelegateFunction::Function function)
{
    AddService(name, helpText, new VekSatelliteDelegateFunction(function));
}

void VekSatellite::RemoveService(const wchar_t* name)
{
    m_impl->removeService(textOf(name));
}

LONG VekSatellite::OnServiceRequested(int connection, const wchar_t* source, const wchar_t* service, VARIANT parameters,
                                      VARIANT* result, int* returnCode)
{
    // The outcome travels in returnCode: an unknown service sets that to -2, while the method
    // itself still returns 0.
    m_impl->dispatch(connection, source, service, parameters, result, returnCode);
    return 0;
}

void VekSatellite::OnServiceAvailabilityChanged(const wchar_t* /*satellite*/, const wchar_t* /*service*/, int /*available*/) {}

LONG VekSatellite::OnStatusChange(int /*satelliteId*/, VEKSTATUS /*status*/)
{
    return 0;
}
