/*
 * Runs a network request on a thread of its own while the caller blocks with a time limit. The
 * start methods choose the mode and waitForEnd starts the thread and sleeps on m_done; the reply's
 * signals then drive dataReceived and finishedRequest, which may start a further request for a
 * redirect, until finish stores the result and wakes the caller. m_done is also the lock for the
 * result, body and address shared by both threads. Replies must be read before this object is
 * destroyed.
 */
#include "kiv/streamer/NetworkRequestThread.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/RedactUrl.h"
#include "kiv/foundation/ScopedLocks.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>

namespace kiv::streamer {

namespace {

std::string forLog(const QUrl& url) { return redactUrl(url.toString().toStdString()); }

} // namespace

NetworkRequestThread::NetworkRequestThread(const QNetworkRequest& request, int maxRedirects)
    : m_request(request), m_maxRedirects(maxRedirects)
{
}

// The signal frees a waiter, quit ends the event loop, and wait lets run delete the manager before
// the members go. A QThread must not be destroyed while it still runs.
NetworkRequestThread::~NetworkRequestThread()
{
    m_done.signal();
    quit();
    wait();
}

bool NetworkRequestThread::startAndWait(int timeoutMs)
{
    m_headOnly = true;
    m_maxBytes = -1;
    return waitForEnd(timeoutMs);
}

bool NetworkRequestThread::startGetAndWait(int timeoutMs, qint64 maxBytes)
{
    m_headOnly = false;
    m_maxBytes = maxBytes;
    return waitForEnd(timeoutMs);
}

bool NetworkRequestThread::waitForEnd(int timeoutMs)
{
    // All of this is reset before the start because the new thread may use it at once. A signal
    // left from an earlier run would end the wait too soon.
    m_post = false;
    m_success = false;
    m_finished = false;
    m_done.reset();
    start(QThread::InheritPriority);
    bool finished = true;
    if (timeoutMs < 0)
        m_done.wait();
    else
        finished = m_done.waitFor(timeoutMs);
    // A time-out ends only the waiting; the thread keeps running until the destructor stops it.
    if (!finished) {
        logWarn(L"NetworkRequestThread::startAndWait : no answer from %s within %d ms",
                forLog(currentUrl()).c_str(), timeoutMs);
        return false;
    }
    PScopedLock guard(m_done);
    return m_success;
}

QUrl NetworkRequestThread::currentUrl() const
{
    PScopedLock guard(const_cast<PCondMutex&>(m_done));
    return m_request.url();
}

QByteArray NetworkRequestThread::body() const
{
    PScopedLock guard(const_cast<PCondMutex&>(m_done));
    return m_body;
}

void NetworkRequestThread::run()
{
    // Created here and not in the constructor, so that the manager belongs to this thread, whose
    // event loop serves its replies.
    m_manager = new QNetworkAccessManager();
    startRequest();
    exec();
    // The replies are the manager's children and go with it.
    delete m_manager;
    m_manager = nullptr;
}

void NetworkRequestThread::startRequest()
{
    QNetworkReply* reply = nullptr;
    if (m_post)
        reply = m_manager->post(m_request, m_postBody);
    else if (m_headOnly)
        reply = m_manager->head(m_request);
    else
        reply = m_manager->get(m_request);
    {
        PScopedLock guard(m_done);
        m_success = false;
        m_reply = reply;
    }
    // The slots run on this thread: the object itself belongs to the
    // caller's thread, which is blocked in startAndWait.
    connect(reply, &QNetworkReply::finished, this, &NetworkRequestThread::finishedRequest, Qt::DirectConnection);
    connect(reply, &QNetworkReply::readyRead, this, &NetworkRequestThread::dataReceived, Qt::DirectConnection);
    connect(reply, &QNetworkReply::sslErrors, this, &NetworkRequestThread::onSslErrors, Qt::DirectConnection);
}

void NetworkRequestThread::dataReceived()
{
    const QByteArray bytes = m_reply->readAll();
    bool full = false;
    {
        PScopedLock guard(m_done);
        m_body += bytes;
        // With a limit of 10, 8 bytes held and 5 new ones, the body is cut from 13 to 10 bytes. A
        // negative limit means none.
        if (m_maxBytes >= 0 && m_body.size() >= m_maxBytes) {
            m_body.truncate(static_cast<int>(m_maxBytes));
            full = true;
        }
    }
    if (!full) return;
    // Enough read: the rest of a long (or endless) body is not waited for.
    QNetworkReply* reply = m_reply;
    // abort makes the reply emit finished, so the slots are detached first and the ended request
    // is not handled a second time.
    disconnect(reply, nullptr, this, nullptr);
    finish(true);
    reply->abort();
}

void NetworkRequestThread::onSslErrors(const QList<QSslError>&)
{
    // Never set by the library: a certificate error fails the request.
    if (m_ignoreSslErrors)
        m_reply->ignoreSslErrors();
}

void NetworkRequestThread::finishedRequest()
{
    QNetworkReply* reply = m_reply;
    const QUrl target = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
    if (!target.isValid() || target.isEmpty()) {
        finish(reply->error() == QNetworkReply::NoError);
        return;
    }
    // A server must not lead the request to another scheme, from an
    // encrypted address to a plain one, or round and round.
    const QUrl current = m_request.url();
    const QUrl next = current.resolved(target);
    const QString scheme = next.scheme().toLower();
    const bool fromHttps = current.scheme().toLower() == QLatin1String("https");
    if ((scheme != QLatin1String("http") && scheme != QLatin1String("https")) ||
        (fromHttps && scheme == QLatin1String("http"))) {
        logWarn(L"NetworkRequestThread::finishedRequest : redirect to %s refused", forLog(next).c_str());
        finish(false);
        return;
    }
    // With a limit of 5, the fifth redirect is still followed and the sixth fails the request.
    if (++m_redirects > m_maxRedirects) {
        logWarn(L"NetworkRequestThread::finishedRequest : more than %d redirects", m_maxRedirects);
        finish(false);
        return;
    }
    logInfo(L"MediumDescriptionImpl::performHeadRequest : redirected to %s", forLog(next).c_str());
    // A redirected POST goes on without its body, as HEAD or GET depending on m_headOnly.
    m_post = false;
    {
        PScopedLock guard(m_done);
        m_request.setUrl(next);
        // A redirect's own body is not the document.
        m_body.clear();
    }
    // The reply is still emitting its finished signal, so its deletion has to wait for the event
    // loop.
    reply->deleteLater();
    startRequest();
}

// The first result stands and later calls change nothing. It is stored before the signal, so the
// woken caller reads the final value.
void NetworkRequestThread::finish(bool success)
{
    {
        PScopedLock guard(m_done);
        if (m_finished) return;
        m_finished = true;
        m_success = success;
    }
    m_done.signal();
}

} // namespace kiv::streamer
