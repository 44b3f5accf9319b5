#pragma once

#include "kiv/foundation/HTTPQThread.h"
#include "kiv/foundation/HTTPRequestHandler.h"
#include "kiv/foundation/PCondMutex.h"
#include "kiv/foundation/PMutex.h"
#include "kiv/foundation/PReadWriteLock.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QUrl>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

class QNetworkAccessManager;

namespace kiv {

/// The request handler on Qt's network classes, driven from a thread of its
/// own. Redirects are followed by hand: relative targets are resolved, only
/// http and https are followed (never from https to http), at most
/// kMaxRedirects hops. Response headers are copied when they arrive, so that
/// queries never touch the network objects of the other thread.
class QTHTTPRequestHandler : public QObject, public HTTPRequestHandler {
    Q_OBJECT

public:
    /// Redirect hops that open follows before it gives up.
    static constexpr int kMaxRedirects = 10;

    QTHTTPRequestHandler();
    ~QTHTTPRequestHandler() override;
    QTHTTPRequestHandler(const QTHTTPRequestHandler&) = delete;
    QTHTTPRequestHandler& operator=(const QTHTTPRequestHandler&) = delete;

    bool open(std::wstring url) override;
    void close() override;
    void setTimeout(int milliseconds) override { m_timeout = milliseconds; }
    int getTimeout() override { return m_timeout; }
    void setDataCallback(boost::function<int64_t(uint8_t*, uint64_t)> callback) override;
    void setEventCallback(boost::function<void()> callback) override;
    bool isSeekable() override { return m_rangesAccepted || m_timeSeekAccepted; }
    void setTimeSeekAccepted(bool accepted) override { m_timeSeekAccepted = accepted; }
    void setRangesAccepted(bool accepted) override { m_rangesAccepted = accepted; }
    bool seek(uint64_t byteOffset, int64_t timeMs) override;
    int getError() override;
    uint64_t getContentLength() override { return m_contentLength; }
    std::string getContentType() override;
    bool hasRawHeader(const std::string& name) override;
    std::string getRawHeader(const std::string& name) override;
    void setUserAgent(const std::string& userAgent) override;
    std::string getUserAgent() override;
    void addRequestHeader(const std::string& name, const std::string& value) override;
    void clearRequestHeaders() override;
    void setUserValue(const int& value) override { m_userValue = value; }
    int getUserValue() override { return m_userValue; }

    /// Whether a header name and value may go out: the name of HTTP token
    /// characters, the value without CR, LF or NUL.
    static bool isSafeHeader(const std::string& name, const std::string& value);
    /// The address for a log line: without user name and password, and with
    /// any query shown as "?…".
    static std::string addressForLog(const QUrl& url);

public slots:
    /// Analyses the response headers (HEAD finished, or the first data of a GET).
    void headRequestFinished();
    void getRequestFinished();
    void dataReadyRead();
    void onError(QNetworkReply::NetworkError code);

private:
    friend class HTTPQThread;
    enum class Wait { Ready, TimedOut, Aborted };

    /// On the network thread: builds and sends the request of the current phase.
    void sendRequest();
    /// On the network thread, after its event loop: releases the network objects.
    void releaseNetworkObjects();
    void buildRequest();
    void startRequest();
    void stopThread();
    bool onNetworkThread() const;
    Wait waitForResponse(uint64_t generation);
    /// Stops the current request; the part of close that seek shares.
    void shutDownRequest();
    /// Whether the analysed GET response may be delivered as the stream.
    bool isAcceptableGet() const;

    QUrl m_url;
    QNetworkRequest m_request;
    // Made, used and released only on the network thread.
    QNetworkAccessManager* m_manager{nullptr};
    QNetworkReply* m_reply{nullptr};
    std::atomic<uint64_t> m_byteOffset{0};
    std::atomic<uint64_t> m_timeSeekSeconds{0};
    int m_userValue{1};
    std::atomic<int> m_timeout{30000};
    std::atomic<int> m_status{404};
    std::atomic<uint64_t> m_contentLength{0};
    std::atomic<bool> m_rangesAccepted{false};
    std::atomic<bool> m_timeSeekAccepted{false};
    std::atomic<bool> m_headPhase{true};
    std::atomic<bool> m_seeking{false};
    PCondMutex m_responseEvent{false};
    PCondMutex m_closedEvent{false};
    /// Guards the url, the request, the header copy and requestHeaders.
    PReadWriteLock m_lock;
    std::string m_userAgent{"Mozilla/4.0 (LibKivStreamer)"};
    std::map<std::string, std::string> m_requestHeaders;
    boost::function<int64_t(uint8_t*, uint64_t)> m_dataCallback;
    boost::function<void()> m_eventCallback;
    std::unique_ptr<HTTPQThread> m_thread;

    /// Serialises open, seek and close of the callers' threads.
    PMutex m_controlLock{false};
    /// Counts closes, so that a close ends an open or seek that waits.
    std::atomic<uint64_t> m_closeGeneration{0};

    // What the last analysed response said (under m_lock).
    bool m_haveResponse{false};
    int m_replyError{404};
    std::map<std::string, std::string> m_responseHeaders;
    std::string m_contentType;
    int m_httpStatus{0};
    QUrl m_redirectTarget;
    int64_t m_contentRangeStart{-1};
    // What the request in flight asked for.
    std::atomic<bool> m_rangeSent{false};
    std::atomic<bool> m_timeSeekSent{false};
    /// The GET's response may go to the data callback.
    std::atomic<bool> m_deliver{false};
};

} // namespace kiv
