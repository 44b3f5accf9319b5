#pragma once
// The admission of one request to the library's satellite, a scoped object
// on the handler's stack. Construction admits or throws: -1 without an
// application or while the library shuts down, 14 while it upgrades (when
// asked to check), 0x8000000A when it is still not ready after the 51st
// pause of 100 ms. Destruction, on every way out of the handler, stamps the
// request times and, for a request that held the indexing scan back, starts
// the delayed restart of the scan.
//
// The module-wide request state lives here: the shutting-down flag, the
// delayed-restart thread with its signal and the pending-scan count.

class CKivMediaApp;

class VekRequestChecker {
public:
    VekRequestChecker(CKivMediaApp* app, bool upgradeCheck, bool callback);
    ~VekRequestChecker();
    VekRequestChecker(const VekRequestChecker&) = delete;
    VekRequestChecker& operator=(const VekRequestChecker&) = delete;

    /// How long after the last request that held the scan back it resumes.
    static constexpr int kRestartDelayMs = 5000;

    /// The request holds the indexing scan back and lets it resume
    /// restartDelayMs() after the last such request completed.
    void setRestartScan(bool restart) { m_restartScan = restart; }
    /// kRestartDelayMs unless a test of the delayed restart set a shorter one.
    static int restartDelayMs();
    static void setRestartDelayMs(int ms);

    /// Set once the library shuts down (it also ends every admission wait).
    static void setShuttingDown();
    static bool isShuttingDown();
    /// Opens admission again for a new satellite lifetime.
    static void clearShuttingDown();
    /// Signals, joins and forgets a delayed-restart thread that still exists.
    static void endDelayedRestart();

private:
    CKivMediaApp* m_app;
    bool m_callback;
    bool m_upgradeCheck;
    bool m_restartScan{false};
};
