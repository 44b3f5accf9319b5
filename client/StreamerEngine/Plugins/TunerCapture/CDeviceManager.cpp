#include "kiv/tunercapture/CDeviceManager.h"

#include "kiv/tunercapture/CDeviceManagerImpl.h"
#include "kiv/tunercapture/CVekAtl.h"
#include "kiv/tunercapture/VekHelper.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CRegistry.h"
#include "kiv/platform/HeldVariant.h"
#include "kiv/vek/VUtil.h"

#include <new>
#include <vector>

namespace {

unsigned hex(int value) { return static_cast<unsigned>(value); }

} // namespace

CDeviceManager* CDeviceManager::create(VekHelper* bus)
{
    return new (std::nothrow) CDeviceManagerImpl(bus ? bus->name() : std::wstring(), bus);
}

CDeviceManager::CDeviceManager(const std::wstring& name, VekHelper* bus) : m_name(name), m_bus(bus) {}

CDeviceManager::~CDeviceManager()
{
    std::lock_guard<std::mutex> hold(m_tableLock);
    m_devices.clear();
}

bool CDeviceManager::isWebcamsEnabled()
{
    DWORD value = 1;
    if (!readRegistryDWORD(L"Software\\Dorvane\\Kiv\\KivTrayIcon", L"EnableWebcams", value))
        return true;
    return value != 0;
}

int CDeviceManager::resetDetection()
{
    markUndetected(isWebcamsEnabled());
    return 0;
}

void CDeviceManager::markUndetected(bool webcamsEnabled)
{
    std::lock_guard<std::mutex> hold(m_tableLock);
    for (auto& entry : m_devices) {
        entry.second->detected = false;
        entry.second->visible = webcamsEnabled || entry.second->isTunerKind();
    }
}

int CDeviceManager::stop()
{
    m_stop = true;
    return 0;
}

int CDeviceManager::Update(const std::wstring& login, bool webcamMode)
{
    if (m_stop)
        return 1;
    std::lock_guard<std::mutex> hold(m_updateLock);
    if (m_stop)
        return 1;
    markUndetected(isWebcamsEnabled());
    // Without the library's view every known device would look new: the
    // devices are still counted, but the library is left alone.
    const int fromDb = getDevicesFromDB(login);
    if (m_stop)
        return 1;
    const int found = findAllDevices(0);
    if (found != 0)
        logError(L"CDeviceManager::Init : Find all devices failed !! 0x%x", hex(found));
    if (fromDb != 0)
        return fromDb;
    if (m_stop)
        return 1;
    const int synced = syncDevicesWithDB(login, webcamMode);
    if (synced < 0)
        logError(L"CDeviceManager::Update : Sync with kivMedia failed 0x%x", hex(synced));
    return 0;
}

void CDeviceManager::findDevice(const std::wstring& mediumType, std::wstring& name, std::wstring& path)
{
    std::lock_guard<std::mutex> hold(m_tableLock);
    for (const auto& entry : m_devices) {
        const CDevice& device = *entry.second;
        if (device.detected && device.getMediumType() == mediumType) {
            name = device.name;
            path = device.path;
            return;
        }
    }
}

std::map<std::wstring, CDevice> CDeviceManager::devices() const
{
    std::lock_guard<std::mutex> hold(m_tableLock);
    std::map<std::wstring, CDevice> copy;
    for (const auto& entry : m_devices)
        copy.emplace(entry.first, *entry.second);
    return copy;
}

int CDeviceManager::getDevicesFromDB(const std::wstring& login)
{
    if (!m_bus)
        return E_FAIL;
    HeldVariant input, output;
    VUtil::CreateVariantArray(input.v, 2);
    VUtil::PutElement_wstring(input.v, 0, L"TunerCapture");
    if (!login.empty())
        VUtil::PutElement_wstring(input.v, 1, login);
    const int result = m_bus->sendRequest(L"KivMediaV2", L"GetMediaFromSource", input.v, &output.v, 0);
    if (result != 0) {
        logWarn(L"GetMediaFromSource vek request: %x", hex(result));
        return result;
    }
    try {
        // A source without media answers nothing at all.
        HeldVariant list;
        if (VUtil::GetArrayLengthEmpty(output.v) > 0)
            VUtil::GetElement_VARIANT(output.v, 0, list.v);
        const LONG count = VUtil::GetArrayLengthEmpty(list.v);
        logDebug(L"CDeviceManager::getDevicesFromDB : GetMediaFromSource returned %d devices", static_cast<int>(count));
        // Read everything first, so that a malformed answer changes nothing.
        std::vector<std::unique_ptr<CDevice>> read;
        for (LONG i = 0; i < count; ++i) {
            HeldVariant medium;
            VUtil::GetElement_VARIANT(list.v, i, medium.v);
            const std::wstring url = VUtil::GetElementWString(medium.v, 0);
            const std::wstring id = VUtil::GetElementWString(medium.v, 2);
            // The source also holds the channels the user added or a scan
            // kept: they are compared with no device, so a detection never
            // removes one.
            if (!CDevice::isDeviceUrl(url)) {
                logDebug(L"CDeviceManager::getDevicesFromDB : %ls is no device - %ls", id.c_str(), url.c_str());
                continue;
            }
            read.push_back(std::make_unique<CDevice>(id, url));
        }
        std::lock_guard<std::mutex> hold(m_tableLock);
        for (auto& device : read) {
            logDebug(L"CDeviceManager::getDevicesFromDB : %ls\n%ls", device->kivMediumId.c_str(), device->path.c_str());
            std::wstring key = device->path;
            m_devices[key] = std::move(device);
        }
    } catch (const VekException& error) {
        logError(L"CDeviceManager::getDevicesFromDB : threw exception %ls", error.getMessage());
        return 1;
    }
    return 0;
}

int CDeviceManager::syncDevicesWithDB(const std::wstring& login, bool webcamMode)
{
    if (!m_bus)
        return E_FAIL;
    logDebug(L"CDeviceManager::syncDevicesWithDB entered");
    std::vector<CDevice*> additions;
    {
        std::lock_guard<std::mutex> hold(m_tableLock);
        std::vector<std::wstring> removals;
        for (const auto& entry : m_devices) {
            CDevice& device = *entry.second;
            if (!device.kivMediumId.empty() && !(device.detected && device.visible)) {
                logDebug(L"%ls - detected? %d - visible? %d - mediumId? %ls", device.name.c_str(), device.detected,
                         device.visible, device.kivMediumId.c_str());
                removals.push_back(entry.first);
            } else if (device.kivMediumId.empty() && device.detected && device.visible) {
                additions.push_back(&device);
            }
        }
        for (const std::wstring& path : removals) {
            auto it = m_devices.find(path);
            if (it == m_devices.end())
                continue;
            const CDevice& device = *it->second;
            const bool webcam = device.getMediumType() == L"tv.webcam";
            if (webcamMode && webcam) {
                logInfo(L"CDeviceManager - Removing webcam %ls - %ls", device.name.c_str(), device.kivMediumId.c_str());
                CVekAtl::RemoveImportedMedium(m_bus, login, device.kivMediumId, true);
            } else if (!webcamMode && !webcam) {
                logInfo(L"CDeviceManager - Removing tuner %ls - %ls", device.name.c_str(), device.kivMediumId.c_str());
                CVekAtl::RemoveImportedMedium(m_bus, login, device.kivMediumId, true);
            }
            m_devices.erase(it);
        }
    }
    // The records of the addition list stay in the table: only the update
    // (which holds the update lock) removes records.
    for (auto it = additions.rbegin(); it != additions.rend(); ++it) {
        CDevice& device = **it;
        const std::wstring mediumType = device.getMediumType();
        if (mediumType.empty())
            continue;
        std::wstring id;
        int result = 0;
        if (webcamMode && mediumType == L"tv.webcam") {
            logInfo(L"CDeviceManager - Adding new webcam %ls", device.name.c_str());
            logDebug(L"CDeviceManager - path %ls", device.getWebcamUrl().c_str());
            result = CVekAtl::AddMedium(m_bus, login, device.getWebcamUrl(), L"tv.webcam", L"video/x-inputdevice",
                                        device.name, id, true);
            if (result != 0) {
                logWarn(L"CDeviceManager::SyncMedia : couldn't add webcam %ls", device.name.c_str());
                continue;
            }
        } else if (!webcamMode && mediumType != L"tv.webcam") {
            logInfo(L"CDeviceManager - Adding new Tuner %ls", device.name.c_str());
            logDebug(L"CDeviceManager - path %ls", device.getTunerUrl().c_str());
            result = CVekAtl::AddMedium(m_bus, L"", device.getTunerUrl(), device.getLibraryMediaType(), L"",
                                        device.name, id, true);
            if (result != 0) {
                logWarn(L"CDeviceManager::SyncMedia : couldn't add tuner %ls", device.name.c_str());
                continue;
            }
        } else {
            continue;
        }
        std::lock_guard<std::mutex> hold(m_tableLock);
        device.kivMediumId = id;
        logDebug(L"CDeviceManager - added %ls ", id.c_str());
    }
    logInfo(L"CDeviceManager::syncDevicesWithDB done");
    return 0;
}
