#include "kiv/vekclient/VersionCheck.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CRegistry.h"
#include "kiv/platform/HeldVariant.h"
#include "kiv/platform/Text.h"
#include "kiv/vek/VUtil.h"
#include "kiv/vek/VekSatellite.h"

namespace kiv::vekclient {

std::atomic<bool> VersionCheck::s_noticeSent{false};

bool VersionCheck::onPong(const std::string& latestText, const std::string& minimumText)
{
    const std::wstring latest = kiv::platform::utf8ToWide(latestText);
    const std::wstring minimum = kiv::platform::utf8ToWide(minimumText);
    if (isVersionAtLeast(m_installed, parseVersionString(minimum))) {
        if (!isVersionAtLeast(m_installed, parseVersionString(latest))) {
            store(latest, minimum);
            sendNotice(latest, minimum);
        }
        return true;
    }
    store(latest, minimum);
    logWarn(L"Latest Kiv version is %.16ls, minimum version is %.16ls", latest.c_str(), minimum.c_str());
    sendNotice(latest, minimum);
    return false;
}

void VersionCheck::onDispatch(const std::string& latestText, const std::string& minimumText)
{
    logWarn(L"The Kiv install version is outdated, please update before continuing");
    const std::wstring latest = kiv::platform::utf8ToWide(latestText);
    auto registry = CRegistry::getInstance();
    registry->setString(kTrayKey, L"LatestVersion", latest);
    logDebug(L"Latest Kiv version is %.256ls", latest.c_str());
    if (!minimumText.empty())
        registry->setString(kTrayKey, L"MinimumVersion", kiv::platform::utf8ToWide(minimumText));
}

void VersionCheck::store(const std::wstring& latest, const std::wstring& minimum)
{
    auto registry = CRegistry::getInstance();
    registry->setString(kTrayKey, L"MinimumVersion", minimum);
    registry->setString(kTrayKey, L"LatestVersion", latest);
}

void VersionCheck::sendNotice(const std::wstring& latest, const std::wstring& minimum)
{
    if (!m_satellite || s_noticeSent.exchange(true))
        return;
    HeldVariant parameters;
    VUtil::CreateArray(parameters.v, VT_BSTR, 2);
    VUtil::PutElement_wstring(parameters.v, 0, latest);
    VUtil::PutElement_wstring(parameters.v, 1, minimum);
    HeldVariant out;
    HeldVariant codes;
    m_satellite->Request(L"ALL", L"KivUpdateAvailable", parameters.v, &out.v, VEK_ASYNCHRONOUS, &codes.v);
}

} // namespace kiv::vekclient
