#include "kiv/foundation/HTTPQThread.h"

#include "kiv/foundation/QTHTTPRequestHandler.h"

namespace kiv {

HTTPQThread::~HTTPQThread()
{
    quit();
    wait();
}

void HTTPQThread::run()
{
    m_owner->sendRequest();
    started.signal();
    exec();
    // The network objects belong to this thread: release them here, once no
    // event of theirs can be running.
    m_owner->releaseNetworkObjects();
}

} // namespace kiv
