#include "kiv/vekclient/VekClient.h"

#include "kiv/vekclient/CVekCtl.h"
#include "kiv/vekclient/Sha1Hex.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CRegistry.h"
#include "kiv/module/CSSLSocket.h"
#include "kiv/foundation/ModuleExports.h"
#include "kiv/platform/HeldVariant.h"
#include "kiv/platform/Text.h"
#include "kiv/power/PowerManagement.h"
#include "kiv/streamerproxy/NamedThreads.h"
#include "kiv/system/SystemInfo.h"
#include "kiv/contracts/AccountInfoRequest.h"
#include "kiv/vek/VUtil.h"
#include "kiv/vek/VekException.h"
#include "kiv/foundation/ListenAddress.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <cwchar>
#include <iostream>

namespace kiv::vekclient {

namespace {

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

/// text[begin, end) when that is a range inside text, else empty.
std::wstring slice(const std::wstring& text, std::size_t begin, std::size_t end)
{
    if (begin >= text.size() || end <= begin)
        return L"";
    return text.substr(begin, std::min(end, text.size()) - begin);
}

} // namespace

VekClient::VekClient() : KivModuleBase(L"VekClient"), m_secretInput(&std::cin) {}

VekClient::~VekClient()
{
    if (m_busThread.joinable() || m_link || m_satellite)
        stop();
    wipeSecret(m_checkPassword);
}

// --- start ---------------------------------------------------------------------

bool VekClient::start(const std::wstring& arguments)
{
    logInfo(L"=== Client Starting ===");
    setExiting(false);
    if (!parseArguments(arguments))
        return false;
    if (!initClient())
        return false;
    if (m_passwordCheckMode) {
        m_finished.wait();
        return true;
    }
    m_power = kiv::power::PowerManagement::create([this] { onSuspend(); }, [this] { onResume(); });
    m_satellite = std::make_unique<CVekCtl>(*this);
    makeLink(m_satellite.get());
    m_versions.setSatellite(m_satellite.get());
    m_busThread = std::thread([this] { busThreadMain(); });
    return true;
}

bool VekClient::parseArguments(const std::wstring& arguments)
{
    resetState();
    if (arguments.empty())
        return true;
    if (arguments.find(L"--checkpassword") == std::wstring::npos) {
        // The text can carry a password: it is not echoed.
        std::printf("not checking password\n");
        std::fflush(stdout);
        return false;
    }
    const std::size_t login = arguments.find(L"-login");
    const std::size_t password = arguments.find(L"-password");
    if (login == std::wstring::npos || password == std::wstring::npos) {
        logError(L"Login or Password empty!");
        return false;
    }
    if (login < password) {
        m_checkLogin = slice(arguments, login + 7, password - 1);
        m_checkPassword = slice(arguments, password + 10, arguments.size());
    } else {
        m_checkLogin = slice(arguments, login + 7, arguments.size());
        m_checkPassword = slice(arguments, password + 10, login - 1);
    }
    // "-password -": the launcher wrote the password on standard input.
    if (m_checkPassword == kiv::platform::utf8ToWide(kiv::module::kSecretFromInput) && m_secretInput) {
        std::string secret = kiv::module::readSecretLine(*m_secretInput);
        m_checkPassword = kiv::platform::utf8ToWide(secret);
        wipeSecret(secret);
    }
    m_passwordCheckMode = true;
    return true;
}

void VekClient::resetState()
{
    m_checkLogin.clear();
    wipeSecret(m_checkPassword);
    m_checkPassword.clear();
    m_passwordCheckMode = false;
    m_busConnected = false;
    m_suspended = false;
    m_exiting = false;
    m_finished.reset();
    CSSLSocket::resetSSLContext();
    m_link.reset();
    m_satellite.reset();
    auto registry = CRegistry::getInstance();
    DWORD last = 0;
    if (registry->getDWORD(kKey, L"LastRequestTime", last)) {
        m_lastRequestTime = static_cast<int32_t>(last);
    } else {
        m_lastRequestTime = static_cast<int64_t>(std::time(nullptr));
        registry->setDWORD(kKey, L"LastRequestTime", static_cast<DWORD>(m_lastRequestTime & 0xFFFFFFFF));
    }
}

bool VekClient::initClient()
{
    CSSLSocket::initializeSSL();
    loadPerformanceIndex();
    m_settings = LinkSettings::fromRegistry();
    m_settings.passwordCheckMode = m_passwordCheckMode;
    if (m_passwordCheckMode) {
        std::wstring digest = sha1Hex(m_checkPassword);
        wipeSecret(m_checkPassword);
        m_checkPassword = digest;
        wipeSecret(digest);
        makeLink(nullptr);
        if (!startCheckLink(m_checkLogin, m_checkPassword)) {
            // No link thread: nothing would ever signal the end of the check.
            logError(L"The account check could not start its link");
            CRegistry::getInstance()->setDWORD(kKey, L"ValidLogin", 2);
            signalFinished();
        }
        return true;
    }
    logInfo(L"Current installed Kiv Version: %.256ls, %.256ls", m_settings.installName.c_str(),
            m_settings.version.c_str());
    m_versions.setInstalled(parseVersionString(m_settings.version));
    return true;
}

bool VekClient::startCheckLink(const std::wstring& login, const std::wstring& digest)
{
    return m_link && m_link->startUserLink(login, digest);
}

void VekClient::makeLink(VekSatellite* satellite)
{
    m_link = std::make_unique<ServiceLink>(satellite, m_settings);
    m_link->lastRequestTime = m_lastRequestTime;
    m_link->versionsReceived = [this](const std::string& latest, const std::string& minimum) {
        if (!m_versions.onPong(latest, minimum))
            setExiting(true);
    };
    m_link->outdatedReceived = [this](const std::string& latest, const std::string& minimum) {
        m_versions.onDispatch(latest, minimum);
        if (!minimum.empty())
            setExiting(true);
    };
    m_link->passwordCheckFinished = [this] { signalFinished(); };
}

std::wstring VekClient::formatPerformanceIndex(double index)
{
    // "%f" of a large double has over 300 digits.
    char text[512];
    std::snprintf(text, sizeof text, "%f", index);
    return kiv::platform::utf8ToWide(text);
}

void VekClient::loadPerformanceIndex()
{
    auto registry = CRegistry::getInstance();
    std::wstring text;
    if (registry->getString(kConfigKey, L"kiv.streaming.performanceIndex", text)) {
        const double stored = std::wcstod(text.c_str(), nullptr);
        if (stored > 0) {
            m_performanceIndex = stored;
            return;
        }
    }
    const double index = kiv::system::getSystemPerformanceIndex();
    registry->setString(kConfigKey, L"kiv.streaming.performanceIndex", formatPerformanceIndex(index));
    m_performanceIndex = index;
    logInfo(L"Performance index updated to %f", index);
}

// --- the bus and the accounts --------------------------------------------------

void VekClient::busThreadMain()
{
    logDebug(L"Connecting to VekDirectory...");
    const std::wstring host = kiv::foundation::directoryHost();
    const LONG result = m_satellite->Connect(host.c_str(), kSatelliteName);
    if (result != 0) {
        logFatal(L"Register returned 0x%x", static_cast<unsigned>(result));
        signalFinished();
        return;
    }
    m_busConnected = true;
    logDebug(L"Register returned 0");
    DWORD speed = 0;
    if (CRegistry::getInstance()->getDWORD(kKey, L"Speed", speed) && speed != 0)
        logDebug(L"Upload Speed set to %dkbps", static_cast<int>(speed));
    loadAccounts(false);
}

bool VekClient::listUsers(std::map<std::wstring, std::wstring>& accounts)
{
    if (!m_satellite)
        return false;
    try {
        return requestAccountInfo(*m_satellite, L"Any", [&](const AccountInfoAnswer::Account& account) {
            if (!account.login.empty())
                accounts[account.login] = account.password;
            return true;
        });
    } catch (const VekException& error) {
        logWarn(L"ListAccountInfo answered in another form: %ls", error.getMessage());
        for (auto& entry : accounts)
            wipeSecret(entry.second);
        accounts.clear();
        return false;
    }
}

bool VekClient::loadAccounts(bool)
{
    int waitedMs = 0;
    while (!m_exiting) {
        std::map<std::wstring, std::wstring> accounts;
        if (!listUsers(accounts)) {
            if (waitedMs > kAccountTrayAfterMs && m_link)
                m_link->setTrayStatus(5, L"none");
            if (m_exiting)
                return false;
            sleepMs(kAccountRetryMs);
            waitedMs += kAccountRetryMs;
            continue;
        }
        if (!accounts.empty()) {
            logDebug(L"User info taken from KivMedia");
            for (auto& entry : accounts) {
                if (m_link)
                    m_link->startUserLink(entry.first, entry.second);
                wipeSecret(entry.second);
            }
            return true;
        }
        if (m_link)
            m_link->setTrayStatus(5, L"none");
        // The library tells of each account it makes (AddUserAccount, which
        // starts its link): an empty answer is final, not asked again every
        // half second while the system idles.
        return true;
    }
    logWarn(L"KivUsers is not running ! 0x%x", -1);
    return false;
}

// --- standby -------------------------------------------------------------------

void VekClient::onSuspend()
{
    logDebug(L"VekClient going to sleep");
    if (m_suspended.exchange(true))
        return;
    if (m_link)
        m_link->sendStandby();
    setExiting(true);
    sleepMs(1000);
}

void VekClient::onResume()
{
    logDebug(L"VekClient awakening");
    if (!m_suspended.exchange(false))
        return;
    setExiting(false);
    std::lock_guard<std::mutex> guard(m_resumeLock);
    if (m_resumeThread.joinable())
        m_resumeThread.join();
    m_resumeThread = std::thread([this] { loadAccounts(true); });
}

void VekClient::setExiting(bool value)
{
    m_exiting = value;
    if (m_link)
        m_link->setExiting(value);
}

void VekClient::signalFinished()
{
    m_finished.signal();
    notifyFinished();
}

// --- stop ----------------------------------------------------------------------

void VekClient::stop()
{
    logInfo(L"Exiting Client");
    setExiting(true);
    if (m_busThread.joinable())
        m_busThread.join();
    {
        std::lock_guard<std::mutex> guard(m_resumeLock);
        if (m_resumeThread.joinable())
            m_resumeThread.join();
    }
    m_power.reset();
    disconnectBus();
    logInfo(L"=== Client Exited ===");
}

void VekClient::disconnectBus()
{
    if (m_busConnected.exchange(false)) {
        m_satellite->Disconnect();
        logInfo(L"Vek Shutdown");
    }
    kiv::streamerproxy::joinRegisteredThreads();
    m_versions.setSatellite(nullptr);
    m_link.reset();
    m_satellite.reset();
}

} // namespace kiv::vekclient
