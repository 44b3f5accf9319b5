#include "kiv/dms/KivDMS.h"

#include "kiv/dms/DeviceInfoManager.h"
#include "kiv/dms/KivDMSSatellite.h"
#include "kiv/dms/ProtocolInfo.h"
#include "kiv/dms/RemoteApi.h"
#include "kiv/dms/SearchRemote.h"
#include "kiv/dms/SearchVek.h"
#include "kiv/dms/UpnpConnectionManager.h"
#include "kiv/dms/UpnpContentDirectory.h"
#include "kiv/dms/UpnpDevice.h"
#include "kiv/dms/UpnpLibrary.h"
#include "kiv/dms/UpnpMediaReceiverRegistrar.h"
#include "kiv/dms/UpnpWebImage.h"
#include "kiv/dms/UpnpWebServer.h"
#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CRegistry.h"
#include "kiv/foundation/Utf8.h"
#include "kiv/upnp/UpnpListenAddress.h"
#include "kiv/upnp/UpnpStack.h"

#include <QCoreApplication>

#include <boost/make_shared.hpp>

#include <cerrno>
#include <chrono>
#include <list>
#include <stdexcept>
#include <unistd.h>

namespace {

/// Holds the (non-recursive) device lock for one scope.
class Locked {
public:
    explicit Locked(PMutex& mutex) : m_mutex(mutex) { m_mutex.lock(); }
    ~Locked() { m_mutex.unlock(); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

private:
    PMutex& m_mutex;
};

std::string hostName()
{
    char name[256] = "";
    if (gethostname(name, sizeof name - 1) != 0) {
        const int code = errno;
        logWarn(L"Unknown host name: %d (0x%x)", code, code);
        return "<unknown>";
    }
    name[sizeof name - 1] = '\0';
    return name;
}

} // namespace

KivDMS::KivDMS() : KivModuleBaseQT(L"KivDMS"), m_deviceProfiles(DeviceInfoManager::getInstance(true)) {}

KivDMS::~KivDMS()
{
    shutdown();
    m_deviceProfiles.reset();
}

bool KivDMS::initialize(const std::wstring&)
{
    logInfo(L"Starting");
    m_satellite = KivDMSSatellite::getInstance(this);
    const LONG rc = m_satellite->connect();
    if (rc != 0) {
        logError(L"Failed to register 0x%x", static_cast<unsigned>(rc));
        return false;
    }
    logDebug(L"Registered");
    m_searchVek = SearchVek::getInstance(m_satellite);
    m_remoteApi.reset(new RemoteApi);
    m_searchRemote = SearchRemote::getInstance(m_remoteApi.get());
    m_satellite->watchServices();
    m_addressWatch.reset(new kiv::platform::AddressChangeWatch([this] { followAddress(); }));
    if (!m_addressWatch->watching())
        logWarn(L"Network address changes cannot be watched: the UPnP device keeps its first address");
    return true;
}

void KivDMS::shutdown()
{
    // Its report takes the device lock: stopped before the device goes.
    m_addressWatch.reset();
    stopDevice();
    m_searchRemote.reset();
    if (m_satellite) m_satellite->Disconnect();
    m_remoteApi.reset();
    m_searchVek.reset();
    m_satellite.reset();
}

void KivDMS::closeRequested() { m_stopSignal.signal(); }

bool KivDMS::switchedOn()
{
    DWORD value = 1;
    if (!CRegistry::getInstance()->getDWORD(kSwitchKey, kSwitchName, value)) return true;
    return value == 1;
}

void KivDMS::setEnabled(bool enabled)
{
    CRegistry::getInstance()->setDWORD(kSwitchKey, kSwitchName, enabled ? 1 : 0);
    if (enabled) startDevice();
    else stopDevice();
}

std::string KivDMS::friendlyName(const std::string& host, const std::wstring& login)
{
    return "Kiv: " + host + " (" + wideToUtf8(login) + ")";
}

void KivDMS::startDevice()
{
    Locked locked(m_deviceLock);
    if (m_device) return;
    launchStartup();
}

void KivDMS::launchStartup()
{
    if (m_startupThread) {
        if (m_startupRunning.load()) return;
        m_startupThread->join();
        m_startupThread.reset();
    }
    m_stopSignal.reset();
    m_startupRunning.store(true);
    m_startupThread.reset(new PThread(this, &KivDMS::startupThreadMain));
}

void KivDMS::stopDevice()
{
    m_deviceLock.lock();
    m_stopSignal.signal();
    if (m_startupThread) {
        // The thread takes the lock for its build: let it finish or give up.
        m_deviceLock.unlock();
        m_startupThread->join();
        m_deviceLock.lock();
        m_startupThread.reset();
    }
    logInfo(L"Stopping UPnP device");
    releaseDevice();
    logInfo(L"UPnP device stopped");
    m_deviceLock.unlock();
}

bool KivDMS::isDeviceUp()
{
    Locked locked(m_deviceLock);
    return static_cast<bool>(m_device);
}

boost::shared_ptr<UpnpContentDirectory> KivDMS::getContentDirectory()
{
    Locked locked(m_deviceLock);
    return m_device ? m_contentDirectory : boost::shared_ptr<UpnpContentDirectory>();
}

void KivDMS::libraryChanged()
{
    // Taken out of the lock: the event it causes goes out on another thread.
    const boost::shared_ptr<UpnpContentDirectory> directory = getContentDirectory();
    if (directory) directory->libraryChanged();
}

void KivDMS::accountAdded()
{
    Locked locked(m_deviceLock);
    // A device still starting reads the login itself; a named one keeps its name.
    if (!m_device || !m_deviceLogin.empty() || m_stopSignal.isSet() || !m_satellite) return;
    if (m_satellite->getLogin().empty()) return;
    const std::string address = m_deviceAddress;
    logInfo(L"An account was made: the UPnP device takes its name");
    releaseDevice();
    buildOrReport(address);
}

void KivDMS::releaseDevice()
{
    m_deviceAddress.clear();
    m_deviceLogin.clear();
    m_device.reset();
    m_contentDirectory.reset();
    m_webServer.reset();
    m_upnpLibrary.reset();
}

int KivDMS::startupThreadMain(PThreadArg)
{
    std::string address = upnpListenAddress();
    if (address.empty()) {
        logInfo(L"No network, waiting to get an IP");
        while (address.empty() && !m_stopSignal.waitFor(1000)) address = upnpListenAddress();
        if (address.empty()) logInfo(L"Aborting UPnP Device launch");
        else logInfo(L"IP obtained: %s", address.c_str());
    }
    // Before the device is announced: a renderer that heard of it may play
    // a URL it saved before the restart at once.
    if (!address.empty() && !m_stopSignal.isSet()) registerPlayerProfiles();
    {
        Locked locked(m_deviceLock);
        if (!address.empty() && !m_stopSignal.isSet() && !m_device && switchedOn()) buildOrReport(address);
    }
    m_startupRunning.store(false);
    return 0;
}

void KivDMS::buildOrReport(const std::string& address)
{
    try {
        buildDevice(address);
    } catch (const std::exception& e) {
        logInfo(L"UPnP device not started: %s", e.what());
        releaseDevice();
        const QString text = QCoreApplication::translate(
            "KivDMS", "The Media Server (for XBox 360, PS3 and other DLNA services) failed to start:\n   %1");
        if (m_satellite) m_satellite->displayTrayMessage(text.arg(QString::fromUtf8(e.what())).toStdWString());
    }
}

void KivDMS::registerPlayerProfiles()
{
    // Before the first log-in there is no account whose media a session could name.
    if (!m_satellite || !m_deviceProfiles || m_satellite->getLogin().empty()) return;
    const std::shared_ptr<const DeviceInfoManager::DeviceList> devices = m_deviceProfiles->getDevices();
    if (!devices) return;
    // The stream proxy joins the bus at once and may still be opening its
    // ports; without it the device starts after 3 s all the same, and each
    // profile is registered when a player of it browses.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    for (const DeviceInfoManager::DevicePtr& device : *devices) {
        while (m_satellite->registerProfile(device).empty()) {
            if (std::chrono::steady_clock::now() >= deadline || m_stopSignal.waitFor(500)) return;
        }
    }
}

void KivDMS::followAddress()
{
    Locked locked(m_deviceLock);
    // A start-up under way reads the address itself; a stopped server stays down.
    if (!m_device || m_stopSignal.isSet()) return;
    const std::string address = upnpListenAddress();
    if (address == m_deviceAddress) return;
    const std::string old = m_deviceAddress;
    // The device's byebye goes out while the stack still runs on the old address.
    releaseDevice();
    if (address.empty()) {
        logInfo(L"The network address %s is gone: the UPnP device waits for a new one", old.c_str());
        launchStartup();
        return;
    }
    logInfo(L"The network address changed from %s to %s: the UPnP device moves", old.c_str(), address.c_str());
    // Another user of the process's stack (the stream proxy) keeps it running:
    // it must restart on the new address before the device comes back.
    const int rc = UpnpStack::moveTo(address);
    if (rc != UPNP_E_SUCCESS) logWarn(L"The UPnP stack did not move: %s", UpnpStack::describe(rc).c_str());
    buildOrReport(address);
}

void KivDMS::buildDevice(const std::string& address)
{
    logInfo(L"Starting UPnP device");
    m_upnpLibrary = boost::make_shared<UpnpLibrary>(address, 0);
    const std::string host = hostName();
    std::wstring login, password;
    if (m_satellite) {
        login = m_satellite->getLogin();
        password = m_satellite->getPassword();
    }
    if (m_remoteApi) m_remoteApi->setCredentials(login, password);
    const std::string name = friendlyName(host, login);
    m_webServer = UpnpWebServer::getInstance(true);
    m_webServer->setContentFeatures(&getProtocolFeaturesOf);
    auto images = boost::make_shared<UpnpWebImage>("/images/", m_satellite);
    images->setJpegFeatures([](int width, int height) {
        const std::string text = getJpegProtocolInfo(width, height).toString();
        // "http-get:*:image/jpeg:" and the features.
        return text.substr(text.find(':', std::string("http-get:*:").size()) + 1);
    });
    if (m_satellite) {
        // Read now: a key that can be neither read nor made fails the start
        // here rather than each image request.
        const InstallationKey& key = m_satellite->installationKey();
        images->setIdTag([&key](const std::string& imageId) { return key.tag("image id", imageId); });
    }
    m_webServer->addVirtualFolder(images);
    m_contentDirectory = boost::make_shared<UpnpContentDirectory>(m_satellite, m_remoteApi.get(), images);
    if (m_satellite) m_satellite->setContentDirectory(m_contentDirectory);
    const std::list<UpnpDevice::ServicePtr> services = {m_contentDirectory, boost::make_shared<UpnpConnectionManager>(),
                                                        boost::make_shared<UpnpMediaReceiverRegistrar>()};
    m_device = boost::make_shared<UpnpDevice>(name, m_webServer, services);
    m_deviceAddress = address;
    m_deviceLogin = login;
    logInfo(L"UPnP device started");
}
