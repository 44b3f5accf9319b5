#pragma once
// The guide grabber behind the GuideFetcher exports: the user's account, the
// provider settings, the shared listings-service token, one update thread per
// lineup type, and the guide files of each lineup folder.

#include "kiv/guide/GuideFiles.h"

#include "kiv/foundation/CWin32HttpRequest.h"

#include <atomic>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class CBBLog;

namespace kiv::guide {

/// A provider of a zip code as RegisterUser lists it.
struct ProviderRecord {
    std::string providerId, serviceType, description, city;
};

/// Reads a web-API token answer: 0 with the token and its restricted flag
/// (1 unless the answer says restricted="false"), the status code when it is
/// not 0, or -1 with error naming the fault.
int parseTokenAnswer(const std::string& answer, std::string& token, int& restricted, std::wstring& error);

/// How the grabber's requests wait: 30 s to connect, 60 s of a stalled
/// transfer, and the certificate's revocation state checked; a set stop flag
/// ends a running transfer.
HttpRequestOptions guideRequestOptions(const std::atomic<bool>* stop = nullptr);
/// The data-service answer at url saved whole into a new owner-only
/// temporary file: its path, or empty (and no file) on any failure.
std::string downloadGuideAnswer(const std::wstring& url, const std::atomic<bool>* stop);

class CTitanGrabber {
public:
    /// Opens "GuideFetcher.log" and makes it the library's log.
    CTitanGrabber();
    /// Sets the stop flag and waits for both update threads.
    ~CTitanGrabber();
    CTitanGrabber(const CTitanGrabber&) = delete;
    CTitanGrabber& operator=(const CTitanGrabber&) = delete;

    /// The exports' work (results as the exports give them).
    int configure(const std::string& type);
    int update(const std::string& type, int days, bool manual);
    bool isUpdating(const std::string& type) const;
    int getProvidersList(const std::wstring& channelType, const std::wstring& zip, std::list<std::wstring>& out);
    int setProvider(const std::wstring& channelType, const std::wstring& zip, const std::wstring& lineup,
                    const std::wstring& providerType);
    int getProvider(const std::wstring& channelType, std::wstring& zip, std::wstring& lineup,
                    std::wstring& providerType);
    void setLoginInfo(const std::wstring& login, const std::wstring& password);
    int setChannelList(const std::string& type, const std::map<std::wstring, std::wstring>& channels);
    int getChannelRetrievalStatus(const std::string& type, int& progress) const;

    /// The shared token: 0, a web-API status, or -1.
    int getToken(const std::string& zip, std::string& token, int& restricted);
    int releaseToken(const std::string& token);
    /// The base folder "$KIV_ROOT/ProgramData/Dorvane/KivTV", created.
    std::string getDataFolder();
    /// The lineup folder of type, created with its parents.
    std::string lineupFolder(const std::string& type);
    /// Removes the day files of the ten days before today to fourteen after, and "listing.xml".
    void clearGuideFiles(const std::string& type);
    /// Removes the day files of the ten days before today.
    static void removeOldDayFiles(const std::string& folder);
    /// 0 with the configuration of type, -1 when "config.txt" is absent.
    int readChannelConfig(const std::string& type, std::map<std::wstring, std::wstring>& config);

    /// The answer parsers: 0, the service's ErrorCode, or -1.
    int parseLineup(const std::string& answer, const std::string& configPath, const std::string& guidePath);
    int parseProgramData(const std::string& type, const std::string& answer, const std::string& dayPath);

    /// The update worker of a lineup type.
    int runUpdate(const std::string& type, bool manual);

private:
    struct Worker {
        std::thread thread;
        std::atomic<bool> running{false};
    };
    Worker& worker(const std::string& type);
    const Worker& worker(const std::string& type) const;
    /// The lock of a lineup folder: every file step there holds it.
    std::mutex& folderLock(const std::string& folder);
    int registerUser(const std::string& zip, const std::wstring& channelType, const std::string& token,
                     std::list<ProviderRecord>& out);
    int generateConfigurationFiles(const std::string& lineup, const std::string& token, const std::string& folder);
    int retrieveListing(const std::string& type, const std::string& lineup, const std::string& token, int command,
                        const std::string& startDate, int days, const std::string& dayPath);
    /// "https://<web API host>/kiv/xml/tv.provider.titan.<call>?…"; false without a host or on a failed request.
    bool webApiCall(const std::string& call, const std::string& lastKey, const std::string& lastValue,
                    std::wstring& answer);
    /// The data service's answer to path?query saved in a temporary file; empty on failure.
    std::string dataServiceCall(const std::string& path, const std::string& query);

    std::string m_dataFolder;
    std::shared_ptr<CBBLog> m_log;
    std::atomic<int> m_days{0};
    std::atomic<bool> m_stop{false};
    Worker m_analog, m_digital;
    std::mutex m_accountLock;
    std::wstring m_login, m_password;
    std::mutex m_tokenLock;
    std::string m_token;
    int m_tokenRestricted{1};
    int m_tokenUsers{0};
    std::mutex m_foldersLock;
    std::map<std::string, std::unique_ptr<std::mutex>> m_folderLocks;
    std::mutex m_dataFolderLock;
};

} // namespace kiv::guide
