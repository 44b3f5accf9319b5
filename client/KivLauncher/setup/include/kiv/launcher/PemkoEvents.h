#pragma once
// Listens for the plug of the maker's small USB audio/TV device (the Pemko)
// and then has the launcher start the setup wizard's Pemko page, once per
// plug. The listener thread waits with poll() on its stop event (an eventfd)
// and on udev's device events; the start itself is posted to the launcher's
// main thread as a queued call, since the process manager belongs to that
// thread. Without the device's ids in the settings the listener waits only
// for its stop.

#include "kiv/launcher/IPemkoDeviceSource.h"
#include "kiv/launcher/PemkoDeviceIds.h"

#include "kiv/foundation/PThread.h"

#include <functional>
#include <memory>

class IPemkoLauncher;
class QObject;

class PemkoEvents {
public:
    /// Opens the source of device events on the listener thread; null when it cannot.
    using SourceOpener = std::function<std::unique_ptr<IPemkoDeviceSource>()>;

    /// Starts listening to udev's events for the ids of the settings. Each
    /// plug calls launcher->startPemkoSetup() on mainThread's thread; both
    /// must outlive this object.
    PemkoEvents(IPemkoLauncher* launcher, QObject* mainThread);
    /// The same with another source of device events.
    PemkoEvents(IPemkoLauncher* launcher, QObject* mainThread, SourceOpener openSource);
    /// Stops the listener.
    ~PemkoEvents();
    PemkoEvents(const PemkoEvents&) = delete;
    PemkoEvents& operator=(const PemkoEvents&) = delete;

    /// Signals the stop event and joins the listener; later calls do nothing.
    void stop();

private:
    /// The listener thread: 0 after a stop or when it could not listen, -1
    /// after a failed wait.
    int waitforPemkoEvents(PThreadArg);
    /// Posts the start of the Pemko page to the main thread.
    void postPemkoSetup();

    IPemkoLauncher* m_launcher{nullptr};
    QObject* m_mainThread{nullptr};
    SourceOpener m_openSource;
    PemkoDeviceIds m_ids;
    bool m_idsSet{false};
    int m_stopEvent{-1};
    std::unique_ptr<PThread> m_thread;
};
