#pragma once
// The module that keeps the PC linked to the maker's service. Started with
// an empty argument string it joins the bus as "myKIVClient", takes the
// accounts from the media library and runs one link per account, follows the
// PC into and out of standby and offers its bus services. Started with
// "--checkpassword -login <login> -password <password>" (the password "-"
// is read from the first line of standard input) it makes one link attempt
// for that account and leaves the verdict in the setting "ValidLogin".

#include "kiv/module/KivModuleBase.h"
#include "kiv/foundation/PCondMutex.h"
#include "kiv/vekclient/ServiceLink.h"
#include "kiv/vekclient/VersionCheck.h"

#include <atomic>
#include <cstdint>
#include <istream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace kiv::power {
class PowerManagement;
}

namespace kiv::vekclient {

class CVekCtl;

class VekClient : public KivModuleBase {
public:
    static constexpr const wchar_t* kKey = L"Software\\Dorvane\\Kiv\\VekClient";
    static constexpr const wchar_t* kConfigKey = L"Software\\Dorvane\\Kiv\\Config";
    static constexpr const wchar_t* kSatelliteName = L"myKIVClient";
    /// Retry step while the media library does not answer, and the wait
    /// after which the tray is told that no account could be read.
    static constexpr int kAccountRetryMs = 500;
    static constexpr int kAccountTrayAfterMs = 40000;

    VekClient();
    ~VekClient() override;

    bool start(const std::wstring& arguments) override;
    void stop() override;

    /// Where a password given as "-" is read from (standard input by default).
    void setSecretInput(std::istream* input) { m_secretInput = input; }

    // --- the steps of start --------------------------------------------------
    /// false when the arguments are refused.
    bool parseArguments(const std::wstring& arguments);
    void resetState();
    bool initClient();
    void loadPerformanceIndex();
    /// The index as the setting stores it ("%f"), whatever its size.
    static std::wstring formatPerformanceIndex(double index);
    void busThreadMain();
    /// Repeats until the accounts are read and their links started (true)
    /// or the module exits (false).
    bool loadAccounts(bool afterResume);
    /// The media library's accounts, login -> password; false when it did
    /// not answer, is not ready or answered in another form.
    bool listUsers(std::map<std::wstring, std::wstring>& accounts);
    void onSuspend();
    void onResume();
    void signalFinished();

    // --- for the services and the tests --------------------------------------
    ServiceLink* link() { return m_link.get(); }
    VersionCheck& versions() { return m_versions; }
    double performanceIndex() const { return m_performanceIndex; }
    void setPerformanceIndex(double index) { m_performanceIndex = index; }
    const std::wstring& checkLogin() const { return m_checkLogin; }
    /// The password of the check: plain until initClient, then its digest.
    const std::wstring& checkPassword() const { return m_checkPassword; }
    bool passwordCheckMode() const { return m_passwordCheckMode; }
    bool isExiting() const { return m_exiting; }
    bool isSuspended() const { return m_suspended; }
    bool busConnected() const { return m_busConnected; }
    int64_t lastRequestTime() const { return m_lastRequestTime; }

protected:
    /// Starts the check's one link; false when its thread cannot be started.
    virtual bool startCheckLink(const std::wstring& login, const std::wstring& digest);

private:
    void setExiting(bool value);
    void disconnectBus();
    void makeLink(VekSatellite* satellite);

    std::istream* m_secretInput;
    std::shared_ptr<kiv::power::PowerManagement> m_power;
    std::unique_ptr<CVekCtl> m_satellite;
    std::unique_ptr<ServiceLink> m_link;
    VersionCheck m_versions;
    LinkSettings m_settings;

    std::wstring m_checkLogin;
    std::wstring m_checkPassword;
    bool m_passwordCheckMode{false};
    std::atomic<bool> m_exiting{false};
    std::atomic<bool> m_suspended{false};
    std::atomic<bool> m_busConnected{false};
    std::atomic<double> m_performanceIndex{0.0};
    int64_t m_lastRequestTime{0};
    PCondMutex m_finished{false};
    std::thread m_busThread;
    std::mutex m_resumeLock;
    std::thread m_resumeThread;
};

} // namespace kiv::vekclient
