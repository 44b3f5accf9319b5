#pragma once

#include "kiv/foundation/PCondMutex.h"

#include <QThread>

namespace kiv {

class QTHTTPRequestHandler;

/// The network thread of one request handler: sends one request, then runs
/// an event loop that delivers the reply's signals until it is told to quit.
/// The network objects are made and released on this thread.
class HTTPQThread : public QThread {
public:
    explicit HTTPQThread(QTHTTPRequestHandler* owner) : m_owner(owner) {}
    ~HTTPQThread() override;
    HTTPQThread(const HTTPQThread&) = delete;
    HTTPQThread& operator=(const HTTPQThread&) = delete;

    /// Set once the request has been sent.
    PCondMutex started{false};

protected:
    void run() override;

private:
    QTHTTPRequestHandler* m_owner;
};

} // namespace kiv
