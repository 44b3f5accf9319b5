// The stop's hand-over of the property queue to a running sink: what was
// queued before the stop, the delayed commit last, is applied rather than
// dropped with the queue.

#include "kiv/store/CKivMediaApp.h"

#include "kiv/indexing/CMediumManager.h"
#include "kiv/store/PropertyQueue.h"

#include <chrono>
#include <thread>

namespace {

/// How long the stop lets a running sink work through the queue.
constexpr auto kFlushLimit = std::chrono::seconds(10);

bool propertyQueueEmpty()
{
    g_propertyQueue.lock();
    const bool empty = g_propertyQueue.empty();
    g_propertyQueue.unlock();
    return empty;
}

} // namespace

void CKivMediaApp::flushPropertyQueue()
{
    // The queue's last maps (the stop's commit among them) go to the sink
    // before the queue is emptied for good; a paused or stopped sink takes
    // nothing, and a long backlog is cut off at the limit.
    const std::shared_ptr<CMediumManager> manager = getMediumManager();
    if (!manager || !manager->isRunning()) return;
    const auto deadline = std::chrono::steady_clock::now() + kFlushLimit;
    while (std::chrono::steady_clock::now() < deadline && manager->isRunning() && !manager->isPaused()) {
        if (propertyQueueEmpty() && !manager->isProcessing()) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}
