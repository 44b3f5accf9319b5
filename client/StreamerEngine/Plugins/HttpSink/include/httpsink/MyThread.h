#pragma once

#include "kiv/foundation/PCondMutex.h"

#include <QThread>

namespace kiv::httpsink {

class HttpSinkPlugin;

/// The server thread: creates the server, reports that it tried to listen,
/// runs the event loop that accepts connections, and tears the server down.
class MyThread : public QThread {
public:
    explicit MyThread(HttpSinkPlugin* plugin) : m_plugin(plugin) {}
    PCondMutex started;

protected:
    void run() override;

private:
    HttpSinkPlugin* m_plugin;
};

} // namespace kiv::httpsink
