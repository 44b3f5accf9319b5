#include "kiv/tunercapture/CDeviceManagerImpl.h"

#include "kiv/tunercapture/SystemCountry.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CRegistry.h"
#include "kiv/platform/capture/DeviceCatalogue.h"

using namespace kiv::capture;

namespace {

bool contains(const std::wstring& text, const wchar_t* part) { return text.find(part) != std::wstring::npos; }

/// The video input category: the webcams and the capture cards.
std::vector<DeviceMoniker> videoInputDevices()
{
    std::vector<DeviceMoniker> devices = DeviceCatalogue::devices(guids::kCategoryVideoInput);
    for (DeviceMoniker& card : DeviceCatalogue::devices(guids::kCategoryCapture))
        devices.push_back(std::move(card));
    return devices;
}

} // namespace

void CDeviceManagerImpl::classifyDevice(CDevice& device)
{
    if (CDevice::isTunerDevice(device.path, device.name))
        device.kind = 2;
}

int CDeviceManagerImpl::findAllDevices(int)
{
    // A webcam is shown only while webcams are enabled; tuners always are.
    const bool webcams = isWebcamsEnabled();
    int analog = 0;
    const std::vector<DeviceMoniker> inputs = videoInputDevices();
    if (inputs.empty())
        logWarn(L"CDeviceManagerImpl::findAllDevices couldn't create CLSCTX_INPROC_SERVER enum instance 0x%x", 1u);
    for (const DeviceMoniker& moniker : inputs) {
        if (contains(moniker.friendlyName, L"VFW") || moniker.devicePath.empty())
            continue;
        std::lock_guard<std::mutex> hold(m_tableLock);
        auto it = m_devices.find(moniker.devicePath);
        if (it == m_devices.end()) {
            auto device = std::make_unique<CDevice>(1, moniker.friendlyName, moniker.devicePath);
            device->detected = true;
            classifyDevice(*device);
            device->visible = webcams || device->isTunerKind();
            if (device->isTunerKind()) {
                logDebug(L"CDeviceManager - New device found - Tuner - %ls", device->name.c_str());
                ++analog;
            } else {
                logDebug(L"CDeviceManager - New device found - Webcam - %ls", device->name.c_str());
            }
            m_devices[moniker.devicePath] = std::move(device);
            continue;
        }
        CDevice& device = *it->second;
        if (device.isTunerKind()) {
            logDebug(L"CDeviceManager - Device found - Tuner - %ls - %ls", device.name.c_str(), device.kivMediumId.c_str());
            ++analog;
            logDebug(L"CDeviceManager - Device found - Tuner path %ls", device.path.c_str());
            CDevice::isTunerDevice(device.path, device.name);
        } else {
            logDebug(L"CDeviceManager - Device found - Webcam - %ls - %ls", device.name.c_str(),
                     device.kivMediumId.c_str());
        }
        device.detected = true;
        device.visible = webcams || device.isTunerKind();
    }

    int digital = 0;
    if (DeviceCatalogue::devices(guids::kCategoryBdaNetworkTuner).empty()) {
        logWarn(L"CDeviceManagerImpl::findAllDevices couldn't create KSCATEGORY_BDA_NETWORK_TUNER enum instance 0x%x", 1u);
        logWarn(L"CDeviceManagerImpl::findAllDevices couldn't create KSCATEGORY_BDA_RECEIVER_COMPONENT enum instance 0x%x",
                1u);
    } else {
        logInfo(L"CDeviceManagerImpl::findAllDevices success creating KSCATEGORY_BDA_RECEIVER_COMPONENT 0x%x", 0u);
        const int country = configuredCountryCode();
        digital = enumerateDigital(guids::kCategoryBdaReceiver, country);
        if (digital == 0)
            digital = enumerateDigital(guids::kCategoryBdaNetworkTuner, country);
    }
    logDebug(L"CDeviceManager - found Tuners - Analog %d - Digital %d", analog, digital);
    writeRegistryDWORD(L"Software\\Dorvane\\Kiv\\Devices", L"AnalogTuners", static_cast<DWORD>(analog));
    writeRegistryDWORD(L"Software\\Dorvane\\Kiv\\Devices", L"DigitalTuners", static_cast<DWORD>(digital));
    // The counts do not say whether the digital tuners are ATSC or DVB-T;
    // the streaming service reports their type from this value.
    const std::wstring digitalType = digitalMimeType();
    if (digital > 0 && !digitalType.empty())
        writeRegistryString(L"Software\\Dorvane\\Kiv\\Devices", L"DigitalTunerMimeType", digitalType);
    return 0;
}

int CDeviceManagerImpl::enumerateDigital(const Guid& category, int country)
{
    int count = 0;
    for (const DeviceMoniker& moniker : DeviceCatalogue::devices(category)) {
        if (contains(moniker.friendlyName, L"BDA MPE Filter") || contains(moniker.friendlyName, L"BDA Slip De-Framer") ||
            moniker.devicePath.empty())
            continue;
        std::lock_guard<std::mutex> hold(m_tableLock);
        ++count;
        auto it = m_devices.find(moniker.devicePath);
        if (it == m_devices.end()) {
            auto device = std::make_unique<CDevice>(country == 1 ? 3 : 4, moniker.friendlyName, moniker.devicePath);
            device->detected = device->visible = true;
            logDebug(L"CDeviceManager - New device found - Tuner - %ls", device->name.c_str());
            m_devices[moniker.devicePath] = std::move(device);
        } else {
            logDebug(L"CDeviceManager - Device found - Tuner - %ls - %ls", it->second->name.c_str(),
                     it->second->kivMediumId.c_str());
            it->second->detected = it->second->visible = true;
        }
    }
    return count;
}

std::wstring CDeviceManagerImpl::digitalMimeType() const
{
    std::lock_guard<std::mutex> hold(m_tableLock);
    for (const auto& entry : m_devices)
        if (entry.second->detected && (entry.second->kind == 3 || entry.second->kind == 4))
            return entry.second->getMimeType();
    return L"";
}

std::wstring CDeviceManagerImpl::getDevicePath(const std::wstring& name) const
{
    std::lock_guard<std::mutex> hold(m_tableLock);
    for (const auto& entry : m_devices)
        if (entry.second->name == name)
            return entry.second->path;
    return L"";
}
