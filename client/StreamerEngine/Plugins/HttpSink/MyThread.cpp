/*
 * Sets up, runs and closes the plugin's server on one thread, signalling once setup returns.
 */
#include "httpsink/MyThread.h"

#include "httpsink/HttpSinkPlugin.h"

namespace kiv::httpsink {

void MyThread::run()
{
    m_plugin->initServer();
    started.signal();
    exec();
    m_plugin->closeServer();
}

} // namespace kiv::httpsink
