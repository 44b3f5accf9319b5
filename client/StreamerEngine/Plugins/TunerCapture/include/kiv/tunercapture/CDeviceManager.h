#pragma once
// Knows the capture devices of the machine and keeps the media library's
// media of the source "TunerCapture" in step with them: Update reads the
// device media the library holds (not the channels of the same source),
// enumerates the devices (findAllDevices, in the derived class), removes the
// media of devices that are gone or hidden and adds the new ones, webcams in
// webcam mode and tuners otherwise.

#include "kiv/tunercapture/CDevice.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

class VekHelper;

class CDeviceManager {
public:
    /// A new CDeviceManagerImpl; bus (not owned) may be null.
    static CDeviceManager* create(VekHelper* bus);
    virtual ~CDeviceManager();
    CDeviceManager(const CDeviceManager&) = delete;
    CDeviceManager& operator=(const CDeviceManager&) = delete;

    /// Marks every device undetected (and hidden per EnableWebcams); 0.
    virtual int resetDetection();
    /// Cuts the running and every later Update short; 0.
    virtual int stop();
    /// 0 when it ran to the end, 1 when stopped, or the failure of the
    /// library query (the library is then left alone).
    virtual int Update(const std::wstring& login, bool webcamMode);
    /// The first detected device (key order) of the medium type; name and
    /// path are left untouched when none matches.
    virtual void findDevice(const std::wstring& mediumType, std::wstring& name, std::wstring& path);
    virtual int findAllDevices(int unused) = 0;

    void markUndetected(bool webcamsEnabled);
    int getDevicesFromDB(const std::wstring& login);
    int syncDevicesWithDB(const std::wstring& login, bool webcamMode);
    /// EnableWebcams under KivTrayIcon; a missing value counts as enabled.
    static bool isWebcamsEnabled();

    /// A copy of the table, for inspection.
    std::map<std::wstring, CDevice> devices() const;

protected:
    CDeviceManager(const std::wstring& name, VekHelper* bus);

    std::wstring m_name;
    VekHelper* m_bus;
    std::map<std::wstring, std::unique_ptr<CDevice>> m_devices;
    mutable std::mutex m_tableLock;
    std::mutex m_updateLock;
    std::atomic<bool> m_stop{false};
};
