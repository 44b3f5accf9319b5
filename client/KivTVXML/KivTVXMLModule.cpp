#include "kiv/tvxml/KivTVXMLModule.h"

#include "kiv/tvxml/CKivTVXMLSatellite.h"
#include "kiv/tvxml/LibraryAccount.h"
#include "kiv/tvxml/LineupTypes.h"
#include "kiv/tvxml/ProviderSettings.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CFileTools.h"
#include "kiv/foundation/CRegistry.h"
#include "kiv/platform/Text.h"
#include "kiv/foundation/ListenAddress.h"

#include <algorithm>
#include <chrono>

namespace kiv::tvxml {

namespace {

const wchar_t kConfigKey[] = L"Software\\Dorvane\\Kiv\\Config";

std::wstring setting(const wchar_t* key, const wchar_t* name)
{
    std::wstring value;
    return registryGetString(key, name, value) ? value : std::wstring();
}

} // namespace

KivTVXMLModule::KivTVXMLModule() : KivModuleBase(L"KivTVXML") {}

KivTVXMLModule::~KivTVXMLModule() { stop(); }

bool KivTVXMLModule::start(const std::wstring&)
{
    const std::string library = GuideGrabber::chooseLibrary(setting(kConfigKey, L"guide.grabber"));
    const bool loaded = m_grabber.load(platform::wideToUtf8(CFileTools::getInstallBinFolder()), library);

    std::string guideFolder = ".";
    try {
        guideFolder = platform::wideToUtf8(CFileTools::getDataFolder()) + "/KivTV";
    } catch (const std::exception& e) {
        logError(L"KivTVXML: no data folder (%s), the guide is disabled", e.what());
    }
    m_satellite = std::make_unique<CKivTVXMLSatellite>(guideFolder, loaded && guideFolder != ".", m_grabber);
    m_grabber.setAccountSource([this](std::wstring& login, std::wstring& password) {
        return m_satellite && LibraryAccount::read(*m_satellite, login, password);
    });
    const std::wstring host = kiv::foundation::directoryHost();
    const LONG code = m_satellite->Connect(host.c_str(), CKivTVXMLSatellite::kName);
    if (code != 0) {
        logError(L"KivTVXML: registration to %ls failed 0x%X", host.c_str(), static_cast<unsigned>(code));
        m_satellite.reset();
        return false;
    }
    if (loaded)
        m_worker = std::thread([this] { driveGrabber(); });
    logInfo(L"KivTVXML started");
    return true;
}

void KivTVXMLModule::driveGrabber()
{
    // The listings grabber signs in with the user's account: the library,
    // which starts beside this module, is waited for, as long as it takes
    // to be ready at most.
    if (m_grabber.signsIn()) {
        const auto until = std::chrono::steady_clock::now() + kLibraryWait;
        std::wstring login, password;
        while (!m_stopping && !LibraryAccount::read(*m_satellite, login, password)) {
            if (std::chrono::steady_clock::now() >= until) {
                logWarn(L"KivTVXML: the media library did not answer, the guide is fetched without an account");
                break;
            }
            for (int waited = 0; waited < kLibraryPollMs && !m_stopping; waited += 100)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        std::fill(password.begin(), password.end(), L'\0');
    }
    for (const std::string& type : lineupFolders()) {
        if (m_stopping)
            return;
        m_grabber.refreshLineup(type, grabberChannelType(type), [&type] { return ProviderSettings::read(type); },
                                GuideGrabber::kGuideDays);
    }
}

void KivTVXMLModule::stop()
{
    m_stopping = true;
    // The worker asks the library through the satellite: it ends first.
    if (m_worker.joinable())
        m_worker.join();
    if (m_satellite) {
        m_satellite->Disconnect();
        m_satellite.reset();
    }
    // Close last: it waits for the grabber's own update threads.
    m_grabber.unloadNow();
}

} // namespace kiv::tvxml
