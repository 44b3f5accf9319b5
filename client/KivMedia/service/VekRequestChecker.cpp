#include "kiv/service/VekRequestChecker.h"

#include "kiv/store/CKivMediaApp.h"
#include "kiv/store/RequestTimes.h"

#include "kiv/vek/VekErrorKinds.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/PCondMutex.h"
#include "kiv/foundation/PThread.h"
#include "kiv/foundation/ScopedLocks.h"
#include "kiv/platform/Text.h"
#include "kiv/platform/Tick.h"

#include <atomic>
#include <memory>

namespace {

constexpr int kPauseMs = 100;
constexpr int kMaxPauses = 50;
std::atomic<int> g_restartDelayMs{VekRequestChecker::kRestartDelayMs};

std::atomic<bool> g_shuttingDown{false};
/// Set with the flag: ends the admission waits at once.
PCondMutex g_shutdownSignal{false};

/// The restart PMutex guards the thread and the pending-scan count.
PMutex g_restartLock;
std::unique_ptr<PThread> g_restartThread;
int g_pendingScans = 0;
PCondMutex g_restartSignal{false};

int delayedRestartThread(PThreadArg argument)
{
    auto* app = reinterpret_cast<CKivMediaApp*>(argument);
    if (g_restartSignal.waitFor(g_restartDelayMs.load())) {
        logDebug(L"[VekRequestChecker::delayedRestartThread] new Vek request");
        return 0;
    }
    int pending;
    {
        PScopedLock lock(g_restartLock);
        pending = g_pendingScans;
    }
    if (pending < 1) {
        logDebug(L"[VekRequestChecker::delayedRestartThread] no new Vek request, restarting scan");
        if (app) app->restartScan();
    } else {
        logDebug(L"[VekRequestChecker::delayedRestartThread] a new Vek request is in progress, not restarting scan");
    }
    return 0;
}

/// The thread's owner holds g_restartLock.
void endRestartThreadLocked()
{
    if (!g_restartThread) return;
    g_restartSignal.signal();
    g_restartThread->join();
    g_restartThread.reset();
}

} // namespace

VekRequestChecker::VekRequestChecker(CKivMediaApp* app, bool upgradeCheck, bool callback)
    : m_app(app), m_callback(callback), m_upgradeCheck(upgradeCheck)
{
    if (!m_app || g_shuttingDown.load()) throw VekException();
    if (m_upgradeCheck && m_app->isUpgrading()) {
        logInfo(L"Vek request error : currently upgrading");
        throw KivSatelliteBusyException(L"KivMedia is currently upgrading");
    }
    int pauses = 0;
    // Each pause ends on the clock, counted from the first: on a busy machine
    // a late wake-up does not push the later pauses back, so a refusal comes
    // after the time the pauses add up to.
    const uint32_t waitStart = kiv::platform::GetTickCount();
    while (m_app->IsReady() != 0) {
        const uint32_t pauseEnd = static_cast<uint32_t>((pauses + 1) * kPauseMs);
        const uint32_t passed = kiv::platform::GetTickCount() - waitStart;
        const int left = passed < pauseEnd ? static_cast<int>(pauseEnd - passed) : 0;
        // A timed wait on the shutdown signal: shutting down ends it at once.
        const bool stopping = g_shutdownSignal.waitFor(left) || g_shuttingDown.load();
        if (++pauses > kMaxPauses || stopping) throw KivSatelliteNotReadyException();
    }
    setLastRequestTime(kiv::platform::GetTickCount(), m_callback);
}

VekRequestChecker::~VekRequestChecker()
{
    if (!g_shuttingDown.load()) setLastRequestTime(kiv::platform::GetTickCount(), m_callback);
    if (!m_restartScan) return;
    try {
        PScopedLock lock(g_restartLock);
        endRestartThreadLocked();
        if (!m_callback && m_upgradeCheck) {
            --g_pendingScans;
            if (g_pendingScans <= 0) {
                g_restartSignal.reset();
                g_restartThread = std::make_unique<PThread>(&delayedRestartThread, nullptr,
                                                            reinterpret_cast<PThreadArg>(m_app));
            }
        }
    } catch (const std::exception& e) {
        // A destructor must not throw: a thread that cannot be made only loses the restart.
        logError(L"VekRequestChecker : delayed restart not started : %ls", kiv::platform::utf8ToWide(e.what()).c_str());
    }
}

void VekRequestChecker::setShuttingDown()
{
    g_shuttingDown.store(true);
    g_shutdownSignal.signal();
}

bool VekRequestChecker::isShuttingDown() { return g_shuttingDown.load(); }

int VekRequestChecker::restartDelayMs() { return g_restartDelayMs.load(); }

void VekRequestChecker::setRestartDelayMs(int ms) { g_restartDelayMs.store(ms); }

void VekRequestChecker::clearShuttingDown()
{
    g_shutdownSignal.reset();
    g_shuttingDown.store(false);
}

void VekRequestChecker::endDelayedRestart()
{
    PScopedLock lock(g_restartLock);
    endRestartThreadLocked();
}
