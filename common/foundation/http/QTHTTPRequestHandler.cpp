#include "kiv/foundation/QTHTTPRequestHandler.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/RedactUrl.h"
#include "kiv/foundation/ScopedLocks.h"

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QString>

#include <cstdio>
#include <cstring>

namespace kiv {

namespace {

// The network error Qt gives an HTTP error status.
QNetworkReply::NetworkError networkErrorForStatus(int status)
{
    switch (status) {
    case 400: return QNetworkReply::ProtocolInvalidOperationError;
    case 401: return QNetworkReply::AuthenticationRequiredError;
    case 403: return QNetworkReply::ContentAccessDenied;
    case 404: return QNetworkReply::ContentNotFoundError;
    case 405: return QNetworkReply::ContentOperationNotPermittedError;
    case 407: return QNetworkReply::ProxyAuthenticationRequiredError;
    case 409: return QNetworkReply::ContentConflictError;
    case 410: return QNetworkReply::ContentGoneError;
    case 418: return QNetworkReply::ProtocolInvalidOperationError;
    case 500: return QNetworkReply::InternalServerError;
    case 501: return QNetworkReply::OperationNotImplementedError;
    case 503: return QNetworkReply::ServiceUnavailableError;
    default:
        if (status >= 400 && status < 500) return QNetworkReply::UnknownContentError;
        if (status >= 500) return QNetworkReply::UnknownServerError;
        return QNetworkReply::NoError;
    }
}

// How much a reply buffers while the data callback holds the network thread;
// beyond it Qt stops reading the socket, so a slow consumer slows the download
// instead of filling memory.
constexpr qint64 kReplyBufferSize = 1 << 20;

std::string lowerAscii(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

bool isTokenChar(unsigned char c)
{
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
        return true;
    return c != 0 && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

QByteArray bytes(const std::string& text) { return QByteArray(text.data(), static_cast<int>(text.size())); }

// The first byte of "bytes FIRST-LAST/TOTAL"; -1 when missing or malformed.
int64_t contentRangeStart(const QByteArray& value)
{
    unsigned long long first = 0;
    if (value.isEmpty() || std::sscanf(value.constData(), "bytes %llu-", &first) != 1)
        return -1;
    return static_cast<int64_t>(first);
}

} // namespace

QTHTTPRequestHandler::QTHTTPRequestHandler() : QObject(nullptr) {}

QTHTTPRequestHandler::~QTHTTPRequestHandler()
{
    close();
    m_thread.reset();
    m_dataCallback.clear();
    m_eventCallback.clear();
}

bool QTHTTPRequestHandler::isSafeHeader(const std::string& name, const std::string& value)
{
    if (name.empty())
        return false;
    for (unsigned char c : name)
        if (!isTokenChar(c))
            return false;
    return value.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

std::string QTHTTPRequestHandler::addressForLog(const QUrl& url)
{
    return redactUrl(url.toString().toStdString());
}

bool QTHTTPRequestHandler::onNetworkThread() const
{
    return m_thread && QThread::currentThread() == m_thread.get();
}

void QTHTTPRequestHandler::setDataCallback(boost::function<int64_t(uint8_t*, uint64_t)> callback)
{
    PScopedWriteLock guard(&m_lock);
    m_dataCallback = std::move(callback);
}

void QTHTTPRequestHandler::setEventCallback(boost::function<void()> callback)
{
    PScopedWriteLock guard(&m_lock);
    m_eventCallback = std::move(callback);
}

void QTHTTPRequestHandler::startRequest()
{
    m_thread->started.reset();
    m_thread->start(QThread::InheritPriority);
    m_thread->started.wait();
}

void QTHTTPRequestHandler::stopThread()
{
    if (!m_thread)
        return;
    m_thread->quit();
    m_thread->wait();
}

QTHTTPRequestHandler::Wait QTHTTPRequestHandler::waitForResponse(uint64_t generation)
{
    const bool answered = m_responseEvent.waitFor(m_timeout);
    if (m_closeGeneration.load() != generation)
        return Wait::Aborted;
    return answered ? Wait::Ready : Wait::TimedOut;
}

bool QTHTTPRequestHandler::open(std::wstring url)
{
    PScopedLock control(m_controlLock);
    const uint64_t generation = m_closeGeneration.load();
    {
        PScopedWriteLock guard(&m_lock);
        m_url = QUrl(QString::fromStdWString(url));
        if (!m_thread)
            m_thread = std::make_unique<HTTPQThread>(this);
    }
    // Only the final GET is the stream: what the probes receive is dropped.
    m_closedEvent.signal();
    m_headPhase = true;
    int hops = 0;
    for (;;) {
        m_responseEvent.reset();
        m_status = 404;
        startRequest();
        const Wait answer = waitForResponse(generation);
        if (answer != Wait::Ready) {
            if (answer == Wait::TimedOut)
                logError(L"QTHTTPClient::open: Head request timeout");
            stopThread();
            return false;
        }
        if (m_headPhase && m_status == 2) {
            m_headPhase = false;
            stopThread();
            continue;
        }
        if (m_status != 0) {
            logError(L"QTHTTPClient::open: Head request error %d", m_status.load());
            stopThread();
            return false;
        }
        stopThread();
        QUrl current, target;
        {
            PScopedReadLock guard(&m_lock);
            current = m_url;
            target = m_redirectTarget;
        }
        if (target.isEmpty() || !target.isValid())
            break;
        // A server must not make the system fetch local files, nor move it
        // from an encrypted address to a plain one, nor keep it going round.
        const QUrl next = current.resolved(target);
        const QString scheme = next.scheme().toLower();
        const bool fromHttps = current.scheme().toLower() == QLatin1String("https");
        if ((scheme != QLatin1String("http") && scheme != QLatin1String("https")) ||
            (fromHttps && scheme == QLatin1String("http"))) {
            logError(L"QTHTTPClient::open : redirect to %s refused", addressForLog(next).c_str());
            return false;
        }
        if (++hops > kMaxRedirects) {
            logError(L"QTHTTPClient::open : more than %d redirects", kMaxRedirects);
            return false;
        }
        {
            PScopedWriteLock guard(&m_lock);
            m_url = next;
        }
        logInfo(L"QTHTTPClient::open : redirected to %s", addressForLog(next).c_str());
    }
    m_headPhase = false;
    m_closedEvent.reset();
    m_responseEvent.reset();
    startRequest();
    const Wait answer = waitForResponse(generation);
    if (answer != Wait::Ready) {
        m_status = 404;
        if (answer == Wait::TimedOut) {
            logError(L"QTHTTPClient::open: Header not received in time!");
            m_closedEvent.signal();
            stopThread();
        }
        return false;
    }
    // An error page is not the medium.
    if (!m_deliver) {
        int httpStatus = 0;
        {
            // Qt reports the error of an error page only after its headers,
            // so it may not be known yet: take it from the status as Qt would.
            PScopedWriteLock guard(&m_lock);
            httpStatus = m_httpStatus;
            if (m_replyError == QNetworkReply::NoError)
                m_replyError = static_cast<int>(networkErrorForStatus(httpStatus));
        }
        logError(L"QTHTTPClient::open : GET answered with status %d", httpStatus);
        m_closedEvent.signal();
        stopThread();
        return false;
    }
    return true;
}

void QTHTTPRequestHandler::shutDownRequest()
{
    m_closedEvent.signal();
    stopThread();
    PScopedWriteLock guard(&m_lock);
    m_haveResponse = false;
    m_responseHeaders.clear();
    m_contentType.clear();
    m_requestHeaders.clear();
}

void QTHTTPRequestHandler::close()
{
    m_closedEvent.signal();
    if (onNetworkThread()) {
        // From the data callback: the thread cannot wait for itself. Nothing
        // more is delivered; the reply goes when its event loop ends.
        return;
    }
    ++m_closeGeneration;
    m_responseEvent.signal();
    PScopedLock control(m_controlLock);
    shutDownRequest();
}

bool QTHTTPRequestHandler::seek(uint64_t byteOffset, int64_t timeMs)
{
    if (!isSeekable())
        return false;
    PScopedLock control(m_controlLock);
    const uint64_t generation = m_closeGeneration.load();
    m_seeking = true;
    shutDownRequest();
    if (isDebugLogEnabled())
        logDebug(L"QTHTTPRequestHandler::seek : thread quit.");
    if (timeMs >= 0)
        m_timeSeekSeconds = static_cast<uint64_t>(timeMs / 1000);
    m_byteOffset = byteOffset;
    m_closedEvent.reset();
    m_responseEvent.reset();
    startRequest();
    const Wait answer = waitForResponse(generation);
    m_seeking = false;
    if (answer == Wait::Aborted)
        return false;
    if (answer == Wait::TimedOut || !m_deliver) {
        if (answer == Wait::TimedOut)
            logError(L"QTHTTPClient::seek: Header not received in time!");
        else
            logError(L"QTHTTPClient::seek : no answer from byte %llu", static_cast<unsigned long long>(byteOffset));
        m_closedEvent.signal();
        stopThread();
        return false;
    }
    return true;
}

void QTHTTPRequestHandler::buildRequest()
{
    delete m_manager;
    m_manager = new QNetworkAccessManager();
    QUrl url;
    std::string userAgent;
    std::map<std::string, std::string> extra;
    {
        PScopedReadLock guard(&m_lock);
        url = m_url;
        userAgent = m_userAgent;
        extra = m_requestHeaders;
    }
    QNetworkRequest request(url);
    // Redirects are followed by open, one checked hop at a time.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // A server that falls silent in the middle of the body ends the stream
    // (as failed) after the handler's time-out, instead of holding its
    // readers for ever.
    request.setTransferTimeout(m_timeout.load());
    auto setHeader = [&request](const std::string& name, const std::string& value) {
        if (!isSafeHeader(name, value)) {
            logWarn(L"QTHTTPRequestHandler : request header %s refused", name.c_str());
            return;
        }
        request.setRawHeader(bytes(name), bytes(value));
    };
    setHeader("User-Agent", userAgent);
    request.setRawHeader("x-flash-version", "9,0,47,0");
    const uint64_t seconds = m_timeSeekSeconds;
    const bool timeSeek = seconds > 0 && m_timeSeekAccepted;
    if (timeSeek)
        request.setRawHeader("Kiv-seek", QByteArray("seconds=") + QByteArray::number(static_cast<qulonglong>(seconds)));
    const uint64_t offset = m_byteOffset;
    if (offset > 0) {
        // The last byte is only known with the resource's length; an open
        // end asks for the rest either way.
        const uint64_t length = m_contentLength;
        QByteArray range = QByteArray("bytes=") + QByteArray::number(static_cast<qulonglong>(offset)) + '-';
        if (length > 0)
            range += QByteArray::number(static_cast<qulonglong>(length - 1));
        request.setRawHeader("Range", range);
    }
    m_rangeSent = offset > 0;
    m_timeSeekSent = timeSeek;
    for (const auto& header : extra)
        setHeader(header.first, header.second);
    PScopedWriteLock guard(&m_lock);
    m_request = request;
}

void QTHTTPRequestHandler::sendRequest()
{
    buildRequest();
    QNetworkRequest request;
    {
        PScopedReadLock guard(&m_lock);
        request = m_request;
    }
    m_deliver = false;
    if (m_headPhase) {
        m_reply = m_manager->head(request);
        connect(m_reply, &QNetworkReply::finished, this, &QTHTTPRequestHandler::headRequestFinished,
                Qt::DirectConnection);
        return;
    }
    m_reply = m_manager->get(request);
    m_reply->setReadBufferSize(kReplyBufferSize);
    connect(m_reply, &QNetworkReply::errorOccurred, this, &QTHTTPRequestHandler::onError, Qt::DirectConnection);
    connect(m_reply, &QNetworkReply::finished, this, &QTHTTPRequestHandler::getRequestFinished, Qt::DirectConnection);
    connect(m_reply, &QNetworkReply::readyRead, this, &QTHTTPRequestHandler::dataReadyRead, Qt::DirectConnection);
}

void QTHTTPRequestHandler::releaseNetworkObjects()
{
    if (m_reply) {
        // Torn down, not finished: no slot may run for it any more.
        QObject::disconnect(m_reply, nullptr, this, nullptr);
        m_reply->abort();
        delete m_reply;
        m_reply = nullptr;
    }
    if (m_manager) {
        m_manager->disconnect();
        delete m_manager;
        m_manager = nullptr;
    }
}

bool QTHTTPRequestHandler::isAcceptableGet() const
{
    if (m_status != 0 || m_httpStatus < 200 || m_httpStatus >= 300)
        return false;
    // Asked for a byte range alone: only that range will do. A full body or
    // another range would be stored at the wrong offsets. A time seek gets
    // a new stream, which a server may send with 200.
    if (m_seeking && m_rangeSent && !m_timeSeekSent)
        return m_httpStatus == 206 && m_contentRangeStart == static_cast<int64_t>(m_byteOffset.load());
    return true;
}

void QTHTTPRequestHandler::headRequestFinished()
{
    QNetworkReply* reply = m_reply;
    if (!reply)
        return;
    const QNetworkReply::NetworkError error = reply->error();
    int status = 0;
    // Qt reports an HTTP 405 as ContentOperationNotPermittedError.
    if (error == QNetworkReply::ContentOperationNotPermittedError) {
        status = 2;
        logError(L"QTHTTPClient::open : ContentOperationNotPermittedError %d", static_cast<int>(error));
    } else if (error != QNetworkReply::NoError && error != QNetworkReply::UnknownContentError) {
        status = 404;
        logError(L"QTHTTPClient::open : Received network error %d", static_cast<int>(error));
    }
    if (!m_seeking)
        m_contentLength = reply->header(QNetworkRequest::ContentLengthHeader).toULongLong();
    if (reply->hasRawHeader("Accept-Ranges"))
        m_rangesAccepted = reply->rawHeader("Accept-Ranges").contains("bytes");
    if (reply->hasRawHeader("Accept-Kiv-Seek"))
        m_timeSeekAccepted = reply->rawHeader("Accept-Kiv-Seek").contains("seconds");
    {
        PScopedWriteLock guard(&m_lock);
        m_haveResponse = true;
        m_replyError = static_cast<int>(error);
        m_responseHeaders.clear();
        for (const QByteArray& name : reply->rawHeaderList())
            m_responseHeaders[lowerAscii(name.toStdString())] = reply->rawHeader(name).toStdString();
        m_contentType = reply->header(QNetworkRequest::ContentTypeHeader).toString().toStdString();
        m_httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        m_redirectTarget = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
        m_contentRangeStart = contentRangeStart(reply->rawHeader("Content-Range"));
        m_status = status;
        m_deliver = !m_headPhase && isAcceptableGet();
    }
    m_responseEvent.signal();
}

void QTHTTPRequestHandler::dataReadyRead()
{
    if (!m_responseEvent.isSet())
        headRequestFinished();
    if (m_closedEvent.isSet() || !m_deliver || !m_dataCallback)
        return;
    QNetworkReply* reply = m_reply;
    const qint64 available = reply ? reply->bytesAvailable() : 0;
    if (available <= 0)
        return;
    std::unique_ptr<uint8_t[]> block(new uint8_t[static_cast<size_t>(available)]);
    const qint64 got = reply->read(reinterpret_cast<char*>(block.get()), available);
    if (got < 0) {
        logWarn(L"NetworkBuffer::readFromNetwork : read error");
        return;
    }
    if (m_closedEvent.isSet())
        return;
    if (m_dataCallback(block.get(), static_cast<uint64_t>(got)) < 0)
        close();
}

void QTHTTPRequestHandler::getRequestFinished()
{
    if (!m_responseEvent.isSet())
        headRequestFinished();
    QNetworkReply* reply = m_reply;
    if (!reply)
        return;
    if (reply->bytesAvailable() > 0)
        dataReadyRead();
    logInfo(L"QTHTTPClient::getRequestFinished - %lld bytes left", static_cast<long long>(reply->bytesAvailable()));
    // A probe, a torn-down or refused GET is no end of the stream.
    if (!m_closedEvent.isSet() && m_deliver && m_eventCallback)
        m_eventCallback();
}

void QTHTTPRequestHandler::onError(QNetworkReply::NetworkError code)
{
    {
        PScopedWriteLock guard(&m_lock);
        m_replyError = static_cast<int>(code);
    }
    if (isDebugLogEnabled())
        logDebug(L"Request error %d: %ls", static_cast<int>(code),
                 m_reply ? m_reply->errorString().toStdWString().c_str() : L"");
}

int QTHTTPRequestHandler::getError()
{
    PScopedReadLock guard(&m_lock);
    return m_haveResponse ? m_replyError : 404;
}

std::string QTHTTPRequestHandler::getContentType()
{
    PScopedReadLock guard(&m_lock);
    return m_haveResponse ? m_contentType : std::string();
}

bool QTHTTPRequestHandler::hasRawHeader(const std::string& name)
{
    PScopedReadLock guard(&m_lock);
    return m_haveResponse && m_responseHeaders.count(lowerAscii(name)) > 0;
}

std::string QTHTTPRequestHandler::getRawHeader(const std::string& name)
{
    PScopedReadLock guard(&m_lock);
    const auto found = m_responseHeaders.find(lowerAscii(name));
    return m_haveResponse && found != m_responseHeaders.end() ? found->second : std::string();
}

void QTHTTPRequestHandler::setUserAgent(const std::string& userAgent)
{
    PScopedWriteLock guard(&m_lock);
    m_userAgent = userAgent;
}

std::string QTHTTPRequestHandler::getUserAgent()
{
    PScopedReadLock guard(&m_lock);
    return m_userAgent;
}

void QTHTTPRequestHandler::addRequestHeader(const std::string& name, const std::string& value)
{
    PScopedWriteLock guard(&m_lock);
    auto found = m_requestHeaders.find(name);
    if (found != m_requestHeaders.end())
        found->second += "," + value;
    else
        m_requestHeaders.emplace(name, value);
}

void QTHTTPRequestHandler::clearRequestHeaders()
{
    PScopedWriteLock guard(&m_lock);
    m_requestHeaders.clear();
}

} // namespace kiv
