#include "httpsink/HTTPServer.h"

#include "httpsink/HTTPClientThread.h"

namespace kiv::httpsink {

HTTPServer::HTTPServer(HttpSinkPlugin* plugin, QObject* parent) : QTcpServer(parent), m_plugin(plugin) {}

void HTTPServer::incomingConnection(qintptr socketDescriptor)
{
    auto* client = new HTTPClientThread(socketDescriptor, m_plugin, this);
    connect(client, &QThread::finished, client, &QObject::deleteLater);
    client->start(QThread::InheritPriority);
}

void HTTPServer::stopConnections()
{
    // Every connection, also one not yet answered: none may outlive the
    // server that owns it.
    const auto threads = findChildren<HTTPClientThread*>(QString(), Qt::FindDirectChildrenOnly);
    for (HTTPClientThread* client : threads)
        client->requestStop();
    for (HTTPClientThread* client : threads)
        client->wait();
}

} // namespace kiv::httpsink
