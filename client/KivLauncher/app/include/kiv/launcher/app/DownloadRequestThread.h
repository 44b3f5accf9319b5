#pragma once
// One download of the update manager on a thread of its own, with its own
// network client: HEAD requests first to follow the server's redirects, then
// one GET whose body streams into a file (or, for small texts, into memory).
//
// Only https is spoken, with the peer verified against the trusted
// authorities, and only to one host and port (the download server's): the
// first URL and every redirect target must be there, at most kMaxRedirects
// hops, never a URL seen before. The GET succeeds only with status 200 and,
// when the server announces a length, exactly that many bytes. The file is
// created anew (never through a link, never over a file that another
// process made), owner-only.

#include "kiv/foundation/PCondMutex.h"

#include <QByteArray>
#include <QString>
#include <QThread>
#include <QUrl>

#include <atomic>
#include <set>
#include <string>

class DownloadRequestThread : public QThread {
    Q_OBJECT

public:
    static constexpr int kMaxRedirects = 5;
    /// The largest body kept in memory.
    static constexpr qint64 kMaxTextBytes = 4096;

    /// filePath empty: the body is kept in memory. allowedHost and
    /// allowedPort: where every request must go.
    DownloadRequestThread(std::wstring filePath, std::wstring url, QString allowedHost, int allowedPort);
    /// Aborts what runs and waits for the thread.
    ~DownloadRequestThread() override;

    /// Blocking: follows redirects, then downloads. The succeeded flag.
    bool download();
    /// From any thread: ends the current request; download() returns false.
    void abort();

    bool succeeded() const { return m_succeeded; }
    bool failed() const { return m_failed; }
    /// The URL after the redirects that were followed.
    QUrl url() const { return m_url; }
    /// The body of a download into memory.
    const QByteArray& body() const { return m_body; }
    /// Whether a URL may be requested: https on the allowed host and port.
    bool isAllowed(const QUrl& url) const;

protected:
    void run() override;

private:
    /// One request on the thread; true when it ran to its end unaborted.
    bool runPass(bool headOnly);
    /// The file for the GET; -1 when it cannot be made.
    int createFile() const;

    std::wstring m_filePath;
    QUrl m_url;
    QString m_allowedHost;
    int m_allowedPort;
    bool m_headOnly{true};
    bool m_succeeded{false};
    bool m_failed{false};
    PCondMutex m_done{false};
    std::atomic<bool> m_aborted{false};
    /// Set by a HEAD pass that was answered with a redirect.
    QUrl m_redirect;
    int m_fd{-1};
    QByteArray m_body;
};
