/*
 * Passes the object's calls on to the bus and the bus's callbacks on to the owner, with enter()
 * and leave() counting the ones in progress. The lock covers only the sink's own fields and is
 * never held during a bus call or an event, so these may overlap and nest. Exceptions from the
 * guarded bus calls end as E_OUTOFMEMORY, which lets leave() run on that path too. Shutdown takes
 * the pointer away, disconnects, waits for the count to reach zero and only then destroys the
 * connection.
 */
#include "CVekSink.h"

#include "kiv/vek/VekBus.h"
#include "kiv/vek/VekIn.h"

#include "kiv/platform/Text.h"

#include <chrono>
#include <memory>
#include <thread>

namespace {

/// The bus result of a sink call made while the sink is closing.
constexpr HRESULT kClosing = VEK_R_NOSERVER;
/// RegisterUnregister with an unknown mode.
constexpr HRESULT kBadMode = 87;

/// Frees a BSTR copy when it goes out of scope.
struct HeldBstr {
    BSTR text;
    // SysFreeString ignores null, so an absent directory or name needs no check.
    ~HeldBstr() { SysFreeString(text); }
};

} // namespace

CVekSink::CVekSink(VekIn* owner) : m_owner(owner)
{
    // The sink's own address goes along as user data; the static callbacks cast it back to reach
    // the object.
    if (VekCreate(&m_vek, &CVekSink::onRequest, &CVekSink::onStatus, this) != 0)
        m_vek = nullptr;
}

CVekSink::~CVekSink()
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_closing = true;
    }
    // A virtual call made in a destructor runs this class's version, even for an object of a
    // derived class.
    TerminateSatellite();
}

bool CVekSink::enter(VEK*& vek)
{
    std::lock_guard<std::mutex> lock(m_lock);
    // The test and the increment share one lock. Apart, the shutdown could see a count of zero
    // between them and destroy the connection under a call just starting. Every true result needs
    // exactly one leave().
    if (m_closing)
        return false;
    ++m_inFlight;
    vek = m_vek;
    return true;
}

void CVekSink::leave()
{
    std::lock_guard<std::mutex> lock(m_lock);
    --m_inFlight;
}

void CVekSink::TerminateSatellite()
{
    VEK* vek = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Taking the pointer and clearing the field in one step lets just one caller destroy the
        // connection; a later call finds null.
        vek = m_vek;
        m_vek = nullptr;
    }
    if (!vek) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_closing = true;
        return;
    }
    // Runs without the lock, because calls that end meanwhile need it in leave().
    VekDisconnect(vek);
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_closing = true;
            // Once m_closing is set the count can only fall, so a zero seen under the same lock is
            // final. An event handler must not get here on its own thread: its own count would
            // never drop.
            if (m_inFlight == 0)
                break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    VekDestroy(vek);
}

HRESULT CVekSink::RegisterUnregister(int mode, LONG port, VARIANT* services, VARIANT* returnCode)
{
    if (mode != 0 && mode != 1 && mode != 2)
        return kBadMode;
    // The range test comes before the cast to uint16_t, which would turn 65536 into 0.
    if (port < 0 || port > 65535)
        return E_INVALIDARG;
    VEK* vek = nullptr;
    if (!enter(vek))
        return kClosing;
    HRESULT hr = 0;
    try {
        VARIANT none;
        VariantInit(&none);
        const VARIANT& list = services ? *services : none;
        if (mode == 1) {
            hr = VekUnRegister(vek, list, returnCode);
        } else {
            // The flag is set before connecting, so a request that arrives during VekConnect
            // already takes the second form. No mode sets it back.
            if (mode == 2) {
                std::lock_guard<std::mutex> lock(m_lock);
                m_useRequest2 = true;
            }
            HeldBstr directory{GetDirectory()};
            HeldBstr name{GetSatName()};
            const std::string host =
                kiv::platform::wideToUtf8(directory.text ? std::wstring(directory.text, SysStringLen(directory.text)) : L"");
            const std::wstring satellite = name.text ? std::wstring(name.text, SysStringLen(name.text)) : L"";
            hr = VekConnect(vek, host.c_str(), static_cast<uint16_t>(port), satellite, list, returnCode);
        }
    } catch (...) {
        hr = E_OUTOFMEMORY;
    }
    leave();
    return hr;
}

HRESULT CVekSink::Request(BSTR destination, BSTR service, VARIANT parameters, VARIANT* reply, VEKFLAGS flags,
                          VARIANT* returnCode)
{
    VEK* vek = nullptr;
    if (!enter(vek))
        return kClosing;
    HRESULT hr = 0;
    try {
        hr = VekRequest(vek, destination, service, parameters, reply, flags, returnCode);
    } catch (...) {
        hr = E_OUTOFMEMORY;
    }
    leave();
    return hr;
}

HRESULT CVekSink::PingSatellite(BSTR host, LONG port, LONG satelliteId, VEKSTATUS* status)
{
    if (port < 0 || port > 65535)
        return E_INVALIDARG;
    VEK* vek = nullptr;
    if (!enter(vek))
        return kClosing;
    HRESULT hr = 0;
    try {
        const std::wstring name = host ? std::wstring(host, SysStringLen(host)) : std::wstring();
        hr = VekDirectoryPingSatellite(vek, name, static_cast<uint16_t>(port), satelliteId, status);
    } catch (...) {
        hr = E_OUTOFMEMORY;
    }
    leave();
    return hr;
}

HRESULT CVekSink::GetSatelliteId(LONG* satelliteId)
{
    // Guarded too: a read that races with TerminateSatellite must not reach
    // a destroyed connection.
    VEK* vek = nullptr;
    if (!enter(vek))
        return 0;
    // The caller's value is written only when the bus call succeeds.
    if (vek && satelliteId) {
        int id = 0;
        if (VekGetSatelliteId(vek, &id) == 0)
            *satelliteId = id;
    }
    leave();
    return 0;
}

HRESULT CVekSink::AddUser(BSTR) { return -1; }

HRESULT CVekSink::RemoveUser(BSTR) { return -1; }

HRESULT CVekSink::onRequest(VEK*, void* userData, SOCKET connection, BSTR source, BSTR service, VARIANT parameters,
                            VARIANT* result, int* returnCode)
{
    auto* self = static_cast<CVekSink*>(userData);
    VEK* vek = nullptr;
    if (!self->enter(vek))
        return kClosing;
    bool second = false;
    {
        // The flag is copied and the lock released before the event fires. A handler that calls
        // Request would otherwise lock the same non-recursive mutex twice.
        std::lock_guard<std::mutex> lock(self->m_lock);
        second = self->m_useRequest2;
    }
    const HRESULT hr = self->m_owner->fireServiceRequested(second, connection, source, service, parameters, result,
                                                           returnCode);
    self->leave();
    return hr;
}

HRESULT CVekSink::onStatus(VEK*, void* userData, int satelliteId, VEKSTATUS status)
{
    auto* self = static_cast<CVekSink*>(userData);
    VEK* vek = nullptr;
    if (!self->enter(vek))
        return kClosing;
    self->m_owner->fireOnlineStatusUpdate(satelliteId, status);
    self->leave();
    return 0;
}
