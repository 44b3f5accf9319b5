#pragma once

#include "kiv/foundation/PCondMutex.h"
#include "kiv/streamer/Export.h"

#include <QByteArray>
#include <QList>
#include <QNetworkRequest>
#include <QSslError>
#include <QThread>
#include <QUrl>

class QNetworkAccessManager;
class QNetworkReply;

namespace kiv::streamer {

/// One HTTP request on a thread and event loop of its own; the caller waits
/// for the answer. Redirects are followed one checked hop at a time: at most
/// a given number, http and https only, never from https to http.
class KIV_STREAMER_API NetworkRequestThread : public QThread {
    Q_OBJECT

public:
    explicit NetworkRequestThread(const QNetworkRequest& request, int maxRedirects = 10);
    /// Wakes a waiter, ends the event loop and waits for the thread.
    ~NetworkRequestThread() override;
    NetworkRequestThread(const NetworkRequestThread&) = delete;
    NetworkRequestThread& operator=(const NetworkRequestThread&) = delete;

    /// Sends a HEAD request and waits for its end, at most timeoutMs (a
    /// negative value waits without bound); true when the final answer
    /// reports no error. A time-out is a failure.
    bool startAndWait(int timeoutMs = -1);
    /// Sends a GET request and waits as startAndWait does. With maxBytes >= 0
    /// the body stops at that size: the rest is not read and the request
    /// counts as done.
    bool startGetAndWait(int timeoutMs = -1, qint64 maxBytes = -1);
    /// The current reply, null before the first request.
    QNetworkReply* getReply() const { return m_reply; }
    /// The address of the last request sent.
    QUrl currentUrl() const;
    /// The body received so far.
    QByteArray body() const;

protected:
    void run() override;

private slots:
    void finishedRequest();
    void dataReceived();
    void onSslErrors(const QList<QSslError>& errors);

private:
    void startRequest();
    void finish(bool success);
    bool waitForEnd(int timeoutMs);

    QByteArray m_body;
    QNetworkRequest m_request;
    QNetworkAccessManager* m_manager{nullptr};
    bool m_headOnly{false};
    PCondMutex m_done{false};
    QNetworkReply* m_reply{nullptr};
    bool m_success{false};
    bool m_ignoreSslErrors{false};
    bool m_post{false};
    QByteArray m_postBody;
    const int m_maxRedirects;
    int m_redirects{0};
    qint64 m_maxBytes{-1};
    bool m_finished{false};
};

} // namespace kiv::streamer
