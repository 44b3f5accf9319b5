#include "kiv/launcher/app/DownloadRequestThread.h"

#include "kiv/foundation/CBBLog.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QSslSocket>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

bool isRedirect(int status) { return status == 301 || status == 302 || status == 303 || status == 307; }

/// Writes all of data; false on a failure.
bool writeAll(int fd, const char* data, qint64 size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, static_cast<std::size_t>(size));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= n;
    }
    return true;
}

} // namespace

DownloadRequestThread::DownloadRequestThread(std::wstring filePath, std::wstring url, QString allowedHost,
                                             int allowedPort)
    : m_filePath(std::move(filePath)), m_url(QString::fromStdWString(url), QUrl::StrictMode),
      m_allowedHost(std::move(allowedHost)), m_allowedPort(allowedPort)
{
}

DownloadRequestThread::~DownloadRequestThread()
{
    abort();
    wait();
    if (m_fd >= 0)
        ::close(m_fd);
}

bool DownloadRequestThread::isAllowed(const QUrl& url) const
{
    return url.isValid() && url.scheme() == QLatin1String("https") && !m_allowedHost.isEmpty() &&
           url.host().compare(m_allowedHost, Qt::CaseInsensitive) == 0 && url.port(443) == m_allowedPort &&
           url.userInfo().isEmpty();
}

void DownloadRequestThread::abort()
{
    m_aborted = true;
    // Ends the event loop of a running pass, or makes the next one return at once.
    quit();
    m_done.signal();
}

bool DownloadRequestThread::runPass(bool headOnly)
{
    if (m_aborted)
        return false;
    m_headOnly = headOnly;
    m_redirect = QUrl();
    m_done.reset();
    start();
    m_done.wait();
    wait();
    return !m_aborted;
}

int DownloadRequestThread::createFile() const
{
    const QByteArray path = QFile::encodeName(QString::fromStdWString(m_filePath));
    // A file of ours left from an earlier attempt goes first; the folder is
    // private, and what is made here is new.
    if (::unlink(path.constData()) != 0 && errno != ENOENT)
        return -1;
    return ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

bool DownloadRequestThread::download()
{
    m_succeeded = false;
    m_failed = false;
    m_body.clear();
    if (!isAllowed(m_url)) {
        logError(L"[DownloadRequestThread::download] refused: not https on the download server");
        m_failed = true;
        return false;
    }
    std::set<QString> visited{m_url.toString(QUrl::FullyEncoded)};
    for (int hops = 0;; ++hops) {
        if (!runPass(true) || m_failed)
            return false;
        if (m_redirect.isEmpty())
            break;
        const QString target = m_redirect.toString(QUrl::FullyEncoded);
        if (hops == kMaxRedirects || !isAllowed(m_redirect) || visited.count(target)) {
            logError(L"[DownloadRequestThread::download] redirect refused (%d hops, elsewhere or seen before)", hops + 1);
            m_failed = true;
            return false;
        }
        visited.insert(target);
        m_url = m_redirect;
    }
    if (!m_filePath.empty()) {
        m_fd = createFile();
        if (m_fd < 0) {
            logError(L"[DownloadRequestThread::download] cannot create the file (%d)", errno);
            m_failed = true;
            return false;
        }
    }
    const bool ran = runPass(false);
    if (m_fd >= 0) {
        if (::close(m_fd) != 0)
            m_succeeded = false;
        m_fd = -1;
    }
    return ran && m_succeeded;
}

void DownloadRequestThread::run()
{
    // The client lives and dies on this thread.
    QNetworkAccessManager manager;
    QNetworkRequest request(m_url);
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    ssl.setProtocol(QSsl::SecureProtocols);
    ssl.setPeerVerifyMode(QSslSocket::VerifyPeer);
    request.setSslConfiguration(ssl);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply* reply = m_headOnly ? manager.head(request) : manager.get(request);
    qint64 received = 0;
    bool writeFailed = false;

    QObject::connect(reply, &QNetworkReply::readyRead, reply, [&] {
        const QByteArray chunk = reply->readAll();
        if (m_headOnly || writeFailed)
            return;
        if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200) {
            writeFailed = true;
            return;
        }
        received += chunk.size();
        const bool kept = m_fd >= 0 ? writeAll(m_fd, chunk.constData(), chunk.size())
                                    : (m_body.size() + chunk.size() <= kMaxTextBytes && (m_body += chunk, true));
        if (!kept) {
            writeFailed = true;
            reply->abort();
        }
    });
    QObject::connect(reply, &QNetworkReply::finished, reply, [&] {
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QNetworkReply::NetworkError error = reply->error();
        if (m_headOnly) {
            if (error == QNetworkReply::NoError && status == 200) {
                // The URL serves the file itself.
            } else if (isRedirect(status) && reply->hasRawHeader("Location")) {
                m_redirect = reply->url().resolved(QUrl(QString::fromUtf8(reply->rawHeader("Location")), QUrl::StrictMode));
                if (!m_redirect.isValid())
                    m_failed = true;
            } else {
                logError(L"[DownloadRequestThread::run] the server answered %d (%d)", status, static_cast<int>(error));
                m_failed = true;
            }
        } else {
            const QByteArray rest = reply->isOpen() ? reply->readAll() : QByteArray();
            if (!rest.isEmpty() && !writeFailed && status == 200) {
                received += rest.size();
                writeFailed = m_fd >= 0 ? !writeAll(m_fd, rest.constData(), rest.size())
                                        : (m_body.size() + rest.size() > kMaxTextBytes || (m_body += rest, false));
            }
            const QVariant announced = reply->header(QNetworkRequest::ContentLengthHeader);
            const bool whole = !announced.isValid() || announced.toLongLong() == received;
            m_succeeded = error == QNetworkReply::NoError && status == 200 && !writeFailed && whole && !m_aborted;
            m_failed = !m_succeeded;
            if (!m_succeeded)
                logError(L"[DownloadRequestThread::run] download failed: status %d, error %d, %lld bytes", status,
                         static_cast<int>(error), static_cast<long long>(received));
        }
        quit();
    });
    if (!m_aborted)
        exec();
    if (!reply->isFinished())
        reply->abort();
    delete reply;
    m_done.signal();
}
