#pragma once
// One multipart/form-data POST of text fields and file parts, sent on a
// thread of its own while the caller's thread keeps its events flowing.

#include "kiv/foundation/PCondMutex.h"

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QNetworkReply>
#include <QPointer>
#include <QSslError>
#include <QString>
#include <QStringList>
#include <QThread>

#include <functional>

class QProgressDialog;
class QNetworkAccessManager;

class HTTPFormPost : public QThread {
    Q_OBJECT
public:
    /// What the finished request gave: Qt's error code (NoError on success),
    /// its text, the HTTP status and the whole answer.
    struct Result {
        QNetworkReply::NetworkError error{QNetworkReply::UnknownNetworkError};
        QString errorText;
        int httpStatus{0};
        QByteArray body;
    };

    /// progress: the dialog that shows the upload, or null; not owned.
    explicit HTTPFormPost(QProgressDialog* progress = nullptr);
    ~HTTPFormPost() override;

    void addField(const QString& name, const QString& value);
    /// Reads the whole file (an unreadable file gives empty content).
    void addFile(const QString& name, const QString& path, const QString& mimeType);
    void addFileData(const QString& name, const QString& fileName, const QString& mimeType, const QByteArray& data);

    /// Sends the request and returns once it has finished.
    Result postAndWait(const QString& url);

    /// The file name a part gets for path: after the last "/", else after the
    /// last "\\", else the whole path.
    static QString fileNameOf(const QString& path);
    /// A boundary of 27 hyphens and three random numbers that occurs in none
    /// of contents; draw gives the numbers (the system's generator when empty).
    static QByteArray makeBoundary(const QList<QByteArray>& contents, const std::function<quint32()>& draw = {});
    /// The request body for boundary (the fields and files added so far).
    QByteArray buildBody(const QByteArray& boundary) const;
    /// The boundary of the request sent last.
    QByteArray lastBoundary() const { return m_boundary; }

public slots:
    /// Aborts the running request.
    void cancel();

protected:
    void run() override;

private:
    void post();
    void requestFinished(QNetworkReply* reply);
    void sslErrors(const QList<QSslError>& errors);
    void uploadProgress(qint64 sent, qint64 total);

    QString m_charset{QStringLiteral("utf-8")};
    QString m_userAgent;
    QString m_referer;
    QString m_url;
    QStringList m_fieldNames, m_fieldValues;
    QStringList m_fileParts, m_fileNames, m_fileTypes;
    QList<QByteArray> m_fileContents;
    QByteArray m_boundary;

    QNetworkAccessManager* m_manager{nullptr};
    QMutex m_replyLock;
    QPointer<QNetworkReply> m_reply;
    bool m_cancelled{false};
    Result m_result;
    PCondMutex m_done;
    QProgressDialog* m_progress;
};
