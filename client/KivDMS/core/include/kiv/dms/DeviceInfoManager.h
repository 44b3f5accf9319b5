#pragma once
// The players' profiles: loaded from "KivDMS.xml" in the data sub-folder
// "KivDMS" (or, while that copy is missing, from the one installed beside the
// programs), refreshed from the web at most once a day, and matched to each
// request's client id. The list is published as an immutable snapshot: a
// reader keeps the one it took while a download replaces it.

#include "kiv/dms/DeviceInfo.h"

#include <QFile>
#include <QObject>

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class QNetworkAccessManager;
class QNetworkReply;

class DeviceInfoManager : public QObject {
    Q_OBJECT
public:
    using DevicePtr = boost::shared_ptr<DeviceInfo>;
    using DeviceList = std::vector<DevicePtr>;

    /// A download body above this size is refused.
    static constexpr qint64 kMaxDownloadBytes = 1024 * 1024;
    /// A download that moves no byte for this long is given up: a host that
    /// accepts and falls silent must not hold the next day's refresh.
    static constexpr int kSilenceTimeoutMs = 10000;

    /// The process-wide manager; made (and loaded) when missing and create
    /// is true, else empty when missing.
    static boost::shared_ptr<DeviceInfoManager> getInstance(bool create);

    /// Loads the profiles and may start one download (load()).
    DeviceInfoManager();
    /// The same, giving a download up after silenceTimeoutMs without data
    /// instead of kSilenceTimeoutMs (a test of a silent host then does not
    /// wait 10 s).
    explicit DeviceInfoManager(int silenceTimeoutMs);
    ~DeviceInfoManager() override;
    DeviceInfoManager(const DeviceInfoManager&) = delete;
    DeviceInfoManager& operator=(const DeviceInfoManager&) = delete;

    /// The profile for a player: the first of the list unless a later one's
    /// pattern matches clientId and is at least as long; empty when the list is.
    DevicePtr getDeviceInfo(const std::string& clientId) const;

    /// Reads the file and decides on a download.
    void load();
    /// Starts the download unless one is pending or no host is set; with
    /// noLocalFile false it asks only for a copy newer than the local file.
    void download(bool noLocalFile);
    /// Parses one file; true when its profiles replaced the loaded ones.
    /// Throws std::runtime_error "Kiv version unknown" when the program
    /// version cannot be read.
    bool loadFile(const std::wstring& path);

    /// The loaded file's version; empty before the first load.
    std::wstring getVersion() const;
    /// The loaded profiles, in file order.
    std::shared_ptr<const DeviceList> getDevices() const;
    /// Time (seconds since 1970) of the last accepted download; 0 when none.
    int64_t getLastUpdate() const { return m_lastUpdate; }
    bool isDownloading() const { return m_reply != nullptr; }
    /// How long a download may go without data, in milliseconds.
    int silenceTimeoutMs() const { return m_silenceTimeoutMs; }

    /// The local file: the data sub-folder "KivDMS" joined with "KivDMS.xml";
    /// throws std::logic_error when the folder cannot be had.
    static std::wstring localFilePath();

signals:
    /// A download ended, whatever its outcome.
    void downloadFinished();

private slots:
    void onReadyRead();
    void downloadComplete();

private:
    struct Snapshot {
        std::wstring version;
        DeviceList devices;
    };

    std::shared_ptr<const Snapshot> snapshot() const;

    const int m_silenceTimeoutMs;
    int64_t m_lastUpdate{0};
    mutable std::mutex m_snapshotLock; // guards only the pointer's swap and copy
    std::shared_ptr<const Snapshot> m_snapshot;
    QNetworkAccessManager* m_downloader{nullptr};
    QNetworkReply* m_reply{nullptr}; // the one pending request
    QFile m_tempFile;
    qint64 m_received{0};
    bool m_tooLarge{false};
};
