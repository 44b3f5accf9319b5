#pragma once
// Keeps the installation current: when the bus announces an update (or one
// is ordered remotely) a worker thread waits a random time (not for a remote
// order), downloads the installer from the download server into a private
// temporary folder, checks it against the SHA-256 digest that the same
// server offers beside it and starts it silently ("/s"). A file that is not
// exactly what the digest names is removed and nothing runs.
//
// Settings: "automaticUpdateWait" (DWORD, Software\Dorvane\Kiv\KivTrayIcon,
// minutes; unset or negative: random up to 720), "downloadserver" (the
// https server, "host[:port]" or "https://host[:port]", Software\Dorvane\Kiv;
// empty by default: nothing is downloaded) and "urlsetup" (the installer's
// path on it, same key).
//
// After a failed attempt the manager stays busy: a running launcher makes at
// most one failed attempt.

#include "kiv/launcher/MTRandom.h"
#include "kiv/launcher/Version.h"

#include "kiv/foundation/PCondMutex.h"
#include "kiv/foundation/PMutex.h"
#include "kiv/foundation/PThread.h"

#include <memory>
#include <string>

class DownloadRequestThread;
class IUpdateNotifier;

class AutomaticUpdateManager {
public:
    static constexpr int kMaxWaitMinutes = 720;

    AutomaticUpdateManager();
    /// Runs shutdown.
    ~AutomaticUpdateManager();
    AutomaticUpdateManager(const AutomaticUpdateManager&) = delete;
    AutomaticUpdateManager& operator=(const AutomaticUpdateManager&) = delete;

    /// Below the minimum: an error box, nothing downloaded. At least the
    /// latest: nothing. Otherwise the scheduled update starts; true then.
    bool onUpdateAvailable(IUpdateNotifier* notifier, const Version& installed, const Version& minimum,
                           const Version& latest);
    /// Starts an attempt at once, without the wait.
    void startRemoteUpdate(IUpdateNotifier* notifier);
    /// Stops and joins a running worker.
    void stopPreviousUpdate();
    /// No update starts or completes afterwards; stops the download and the worker.
    void shutdown();
    /// Server and path of the installer; empty without "urlsetup".
    static std::wstring getUpdateUrl();
    /// One download-and-install attempt: 0 when the installer was started or
    /// nothing was to be done, -1 otherwise.
    int doAutomaticUpdate();
    /// The wait of a scheduled update, in minutes.
    int waitMinutes();
    bool isUpdateInProgress();

private:
    int scheduledUpdate(PThreadArg);
    int remoteUpdate(PThreadArg);
    void startWorker(IUpdateNotifier* notifier, bool scheduled);
    /// Download, digest check; the file is gone unless true.
    bool download(const std::wstring& url, const std::wstring& path);
    /// One run of a download thread that shutdown can end.
    bool runDownload(DownloadRequestThread& thread);
    bool isShuttingDown();

    PMutex m_lock{true};
    std::unique_ptr<PThread> m_worker;
    PCondMutex m_stopSignal{false};
    IUpdateNotifier* m_notifier{nullptr};
    DownloadRequestThread* m_download{nullptr};
    bool m_shuttingDown{false};
    bool m_updateInProgress{false};
    MTRandom m_random;
};
