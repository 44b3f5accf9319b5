#pragma once

#include <QTcpServer>

namespace kiv::httpsink {

class HttpSinkPlugin;

/// The listening socket of one stream; each accepted connection is served
/// by a thread of its own.
class HTTPServer : public QTcpServer {
    Q_OBJECT
public:
    HTTPServer(HttpSinkPlugin* plugin, QObject* parent);
    /// Tells every connection thread to stop and waits for each.
    void stopConnections();

protected:
    void incomingConnection(qintptr socketDescriptor) override;

private:
    HttpSinkPlugin* m_plugin;
};

} // namespace kiv::httpsink
