/*
 * Collects form fields and file parts and posts them as one multipart/form-data request from a
 * worker thread. Parts are added first; postAndWait() then starts the thread and keeps the
 * caller's events running until m_done is signalled. In the worker, post() builds the body and
 * sends it, and requestFinished() fills m_result. m_replyLock guards m_reply and m_cancelled,
 * which both threads touch, and dialog updates are queued to the dialog's own thread.
 */
#include "HTTPFormPost.h"

#include "kiv/foundation/CBBLog.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QMutexLocker>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QProgressDialog>
#include <QRandomGenerator>
#include <QUrl>

namespace {

const QByteArray kCrLf("\r\n");

} // namespace

HTTPFormPost::HTTPFormPost(QProgressDialog* progress)
    : m_userAgent(QStringLiteral("Mozilla/5.0") + QStringLiteral(" (Windows)") + QStringLiteral(" Kiv")),
      m_progress(progress)
{
}

HTTPFormPost::~HTTPFormPost()
{
    // A QThread must not be destroyed while it runs, so its event loop is told to quit and the
    // thread is joined first.
    m_done.signal();
    quit();
    wait();
}

void HTTPFormPost::addField(const QString& name, const QString& value)
{
    m_fieldNames << name;
    m_fieldValues << value;
}

void HTTPFormPost::addFile(const QString& name, const QString& path, const QString& mimeType)
{
    QFile file(path);
    QByteArray data;
    if (file.open(QIODevice::ReadOnly))
        data = file.readAll();
    addFileData(name, fileNameOf(path), mimeType, data);
}

void HTTPFormPost::addFileData(const QString& name, const QString& fileName, const QString& mimeType,
                               const QByteArray& data)
{
    m_fileParts << name;
    m_fileNames << fileName;
    m_fileTypes << mimeType;
    m_fileContents << data;
}

QString HTTPFormPost::fileNameOf(const QString& path)
{
    // A backslash counts only when the path has no slash at all. A path that ends in its separator
    // gives an empty name.
    int cut = path.lastIndexOf(QLatin1Char('/'));
    if (cut < 0)
        cut = path.lastIndexOf(QLatin1Char('\\'));
    return cut < 0 ? path : path.mid(cut + 1);
}

QByteArray HTTPFormPost::makeBoundary(const QList<QByteArray>& contents, const std::function<quint32()>& draw)
{
    // Drawn from the system's generator (never a time seed, which repeats
    // within a second), and again while a part happens to hold it.
    const auto next = [&draw] { return draw ? draw() : QRandomGenerator::system()->generate(); };
    for (;;) {
        const quint32 first = next();
        const quint32 second = next();
        const quint32 third = next();
        // Each number has at most 10 digits, so the boundary has at most 57 characters, within the
        // 70 that MIME allows. The numbers stand in reverse order of drawing: 1, 2, 3 end it in
        // "321".
        const QByteArray boundary = QByteArray(27, '-') + QByteArray::number(third) + QByteArray::number(second) +
                                    QByteArray::number(first);
        bool inside = false;
        for (const QByteArray& content : contents)
            inside = inside || content.contains(boundary);
        // With no contents the first boundary is taken. A draw function passed in has to vary its
        // numbers, or a clash would repeat without end.
        if (!inside)
            return boundary;
    }
}

QByteArray HTTPFormPost::buildBody(const QByteArray& boundary) const
{
    QByteArray body;
    bool first = true;
    // The line break before a delimiter belongs to the delimiter, not to the content before it, so
    // the first part gets none and the contents stay byte for byte as added.
    const auto separator = [&] {
        if (!first)
            body += kCrLf;
        first = false;
        body += "--" + boundary + kCrLf;
    };
    for (int i = 0; i < m_fieldNames.size(); ++i) {
        separator();
        body += "Content-Disposition: form-data; name=\"" + m_fieldNames[i].toLatin1() + "\"" + kCrLf;
        if (m_charset == QLatin1String("utf-8"))
            body += "Content-Transfer-Encoding: 8bit" + kCrLf;
        body += kCrLf;
        body += m_fieldValues[i].toUtf8();
    }
    for (int i = 0; i < m_fileParts.size(); ++i) {
        separator();
        body += "Content-Disposition: form-data; name=\"" + m_fileParts[i].toLatin1() + "\"; filename=\"" +
                m_fileNames[i].toLatin1() + "\"" + kCrLf;
        body += "Content-Type: " + m_fileTypes[i].toLatin1() + kCrLf;
        body += kCrLf;
        body += m_fileContents[i];
    }
    body += kCrLf + "--" + boundary + "--" + kCrLf;
    return body;
}

HTTPFormPost::Result HTTPFormPost::postAndWait(const QString& url)
{
    m_url = url;
    // m_done and m_cancelled are reset before start(), or a signal or cancel left from an earlier
    // request would act on the new one.
    m_done.reset();
    {
        QMutexLocker lock(&m_replyLock);
        m_cancelled = false;
    }
    m_result = Result{};
    start(QThread::InheritPriority);
    while (!m_done.isSet()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
        m_done.waitFor(100);
    }
    // One more pass delivers the dialog updates that the worker queued just before it finished.
    QCoreApplication::processEvents();
    quit();
    wait();
    return m_result;
}

void HTTPFormPost::cancel()
{
    QMutexLocker lock(&m_replyLock);
    m_cancelled = true;
    // The reply lives in the worker thread, so abort() is queued to it and not called from here.
    if (m_reply)
        QMetaObject::invokeMethod(m_reply.data(), "abort", Qt::QueuedConnection);
}

void HTTPFormPost::run()
{
    post();
    exec();
    // post() created the manager in this thread, so it is deleted here too, once the event loop
    // has ended.
    delete m_manager;
    m_manager = nullptr;
}

void HTTPFormPost::post()
{
    // The host is the text between "://" and the next slash, port included. Without that slash
    // indexOf() gives -1 and left(-1) keeps the whole rest; without a scheme the host stays empty
    // and no Host header is set here.
    const int scheme = m_url.indexOf(QLatin1String("://"));
    QString host = scheme < 0 ? QString() : m_url.mid(scheme + 3);
    host = host.left(host.indexOf(QLatin1Char('/')));

    QList<QByteArray> contents = m_fileContents;
    for (const QString& value : m_fieldValues)
        contents << value.toUtf8();
    m_boundary = makeBoundary(contents);
    const QByteArray body = buildBody(m_boundary);
    m_fieldNames.clear();
    m_fieldValues.clear();
    m_fileParts.clear();
    m_fileNames.clear();
    m_fileTypes.clear();
    m_fileContents.clear();

    m_manager = new QNetworkAccessManager;
    // With the manager as context object the handler runs in this thread, not in the one that owns
    // the HTTPFormPost.
    connect(m_manager, &QNetworkAccessManager::finished, m_manager,
            [this](QNetworkReply* reply) { requestFinished(reply); });

    QNetworkRequest request{QUrl(m_url)};
    if (!host.isEmpty())
        request.setRawHeader("Host", host.toLatin1());
    if (!m_userAgent.isEmpty())
        request.setRawHeader("User-Agent", m_userAgent.toLatin1());
    if (!m_referer.isEmpty())
        request.setRawHeader("Referer", m_referer.toLatin1());
    request.setHeader(QNetworkRequest::ContentTypeHeader, "multipart/form-data; boundary=" + m_boundary);
    request.setHeader(QNetworkRequest::ContentLengthHeader, QByteArray::number(body.size()));

    QNetworkReply* reply = m_manager->post(request, body);
    connect(reply, &QNetworkReply::sslErrors, m_manager, [this](const QList<QSslError>& errors) { sslErrors(errors); });
    if (m_progress) {
        connect(reply, &QNetworkReply::uploadProgress, m_manager,
                [this](qint64 sent, qint64 total) { uploadProgress(sent, total); });
        connect(m_progress, &QProgressDialog::canceled, this, &HTTPFormPost::cancel, Qt::DirectConnection);
        QProgressDialog* progress = m_progress;
        QMetaObject::invokeMethod(progress, [progress] { progress->setRange(0, 0); }, Qt::QueuedConnection);
    }
    QMutexLocker lock(&m_replyLock);
    m_reply = reply;
    if (m_cancelled)
        reply->abort();
}

void HTTPFormPost::requestFinished(QNetworkReply* reply)
{
    {
        QMutexLocker lock(&m_replyLock);
        m_reply = nullptr;
    }
    m_result.error = reply->error();
    m_result.errorText = reply->errorString();
    m_result.httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    m_result.body = reply->readAll();
    reply->deleteLater();
    if (m_progress)
        disconnect(m_progress, &QProgressDialog::canceled, this, &HTTPFormPost::cancel);
    // Signalled last, because postAndWait() leaves its loop on it and m_result has to be complete
    // by then.
    m_done.signal();
}

void HTTPFormPost::sslErrors(const QList<QSslError>& errors)
{
    // The errors are not ignored: the request fails like any network error.
    logWarn(L"sslErrors %ls", errors.isEmpty() ? L"" : errors.first().errorString().toStdWString().c_str());
}

void HTTPFormPost::uploadProgress(qint64 sent, qint64 total)
{
    QProgressDialog* progress = m_progress;
    if (!progress)
        return;
    if (sent == total) {
        QMetaObject::invokeMethod(progress, [progress] {
            progress->setRange(0, 0);
            progress->setLabelText(QCoreApplication::translate("HTTPFormPost", "Waiting for response, please wait..."));
        }, Qt::QueuedConnection);
    } else {
        QMetaObject::invokeMethod(progress, [progress, sent, total] {
            progress->setRange(0, static_cast<int>(qMin<qint64>(total, INT_MAX)));
            progress->setValue(static_cast<int>(qMin<qint64>(sent, INT_MAX)));
        }, Qt::QueuedConnection);
    }
}
