#pragma once
// The media server's module object. It joins the bus and, once the media
// library reports "IsReady", brings the UPnP device up on a start-up thread
// of its own that first waits for a network address. While the device is
// up it follows the network: when the machine's addresses change and the
// server's address is no longer the one the device runs on, the device says
// byebye and comes up again on the new address (or, with none left, waits
// for one as at start). A device that came up before the first account
// was made comes again named with its login once the library announces it.
// The switch
// "DMSenable" (DWORD under Software\Dorvane\Kiv\DMS, missing = on) decides
// whether the device may run.

#include "kiv/dms/DmsModuleControl.h"
#include "kiv/foundation/PCondMutex.h"
#include "kiv/foundation/PMutex.h"
#include "kiv/foundation/PThread.h"
#include "kiv/module/KivModuleBaseQT.h"

#include "kiv/platform/AddressChange.h"

#include <boost/shared_ptr.hpp>

#include <atomic>
#include <memory>
#include <string>

class DeviceInfoManager;
class KivDMSSatellite;
class RemoteApi;
class SearchRemote;
class SearchVek;
class UpnpContentDirectory;
class UpnpDevice;
class UpnpLibrary;
class UpnpWebServer;

class KivDMS : public KivModuleBaseQT, public DmsModuleControl {
    Q_OBJECT
public:
    static constexpr const wchar_t* kSwitchKey = L"Software\\Dorvane\\Kiv\\DMS";
    static constexpr const wchar_t* kSwitchName = L"DMSenable";

    KivDMS();
    ~KivDMS() override;

    /// Connects the satellite and watches "IsReady"; false when the bus
    /// refuses the satellite.
    bool initialize(const std::wstring& arguments) override;
    void shutdown() override;
    /// Ends a wait for a network address at once.
    void closeRequested() override;

    /// Starts the start-up thread unless the device is up or a start-up runs.
    void startDevice() override;
    /// Ends the start-up thread and takes the device down; idempotent.
    void stopDevice();
    /// A device named before the first account was made comes again under
    /// the account's login (byebye, then its announcement under the new
    /// name); otherwise nothing changes.
    void accountAdded() override;
    /// A running device's content directory gets a new system update id.
    void libraryChanged() override;
    /// Writes the switch, then stops or starts the device.
    void setEnabled(bool enabled) override;
    bool isEnabled() override { return switchedOn(); }
    static bool switchedOn();

    /// "Kiv: <host> (<login>)".
    static std::string friendlyName(const std::string& host, const std::wstring& login);
    /// Whether the device is registered and advertised.
    bool isDeviceUp();
    /// The content directory of the running device; empty when it is down.
    boost::shared_ptr<UpnpContentDirectory> getContentDirectory();

private:
    int startupThreadMain(PThreadArg);
    /// Starts the start-up thread, under deviceLock, unless one still runs.
    void launchStartup();
    /// Builds the device on address, under deviceLock; a failure is logged,
    /// shown to the user and leaves everything released.
    void buildOrReport(const std::string& address);
    /// Registers every player profile with the stream proxy, so that the
    /// URLs players saved before a restart are served before they browse.
    void registerPlayerProfiles();
    /// The build of the device, under deviceLock; throws std::runtime_error.
    void buildDevice(const std::string& address);
    /// The address watch's report: moves a running device when the server's
    /// address is no longer the one it runs on.
    void followAddress();
    /// Releases device, web server and library, in that order.
    void releaseDevice();

    boost::shared_ptr<DeviceInfoManager> m_deviceProfiles;
    boost::shared_ptr<KivDMSSatellite> m_satellite;
    std::unique_ptr<RemoteApi> m_remoteApi;
    boost::shared_ptr<SearchRemote> m_searchRemote;
    boost::shared_ptr<SearchVek> m_searchVek;
    PMutex m_deviceLock;
    boost::shared_ptr<UpnpLibrary> m_upnpLibrary;
    boost::shared_ptr<UpnpWebServer> m_webServer;
    boost::shared_ptr<UpnpContentDirectory> m_contentDirectory;
    boost::shared_ptr<UpnpDevice> m_device;
    std::string m_deviceAddress; // the address the device runs on
    std::wstring m_deviceLogin;  // the login in the device's name
    PCondMutex m_stopSignal{false};
    std::unique_ptr<PThread> m_startupThread;
    std::atomic<bool> m_startupRunning{false};
    // Last, so that it stops before the members its reports use.
    std::unique_ptr<kiv::platform::AddressChangeWatch> m_addressWatch;
};
