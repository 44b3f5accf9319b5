#include "kiv/launcher/PemkoEvents.h"

#include "kiv/launcher/IPemkoLauncher.h"
#include "kiv/launcher/PemkoUdevMonitor.h"

#include "kiv/foundation/CBBLog.h"

#include <QMetaObject>
#include <QObject>

#include <cerrno>
#include <cstdint>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

PemkoEvents::PemkoEvents(IPemkoLauncher* launcher, QObject* mainThread)
    : PemkoEvents(launcher, mainThread, &PemkoUdevMonitor::open)
{
}

PemkoEvents::PemkoEvents(IPemkoLauncher* launcher, QObject* mainThread, SourceOpener openSource)
    : m_launcher{launcher}, m_mainThread{mainThread}, m_openSource{std::move(openSource)}
{
    m_idsSet = PemkoDeviceIds::fromSettings(m_ids);
    m_stopEvent = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_stopEvent < 0) {
        logError(L"[PemkoEvents::PemkoEvents] Cannot create the stop event: %d", errno);
        return;
    }
    m_thread = std::make_unique<PThread>(this, &PemkoEvents::waitforPemkoEvents);
}

PemkoEvents::~PemkoEvents()
{
    stop();
    if (m_stopEvent >= 0)
        ::close(m_stopEvent);
}

void PemkoEvents::stop()
{
    if (!m_thread)
        return;
    const uint64_t one = 1;
    // A full counter cannot happen with one write per stop; the write only
    // has to make the descriptor readable.
    (void)!::write(m_stopEvent, &one, sizeof one);
    m_thread->join();
    m_thread.reset();
}

int PemkoEvents::waitforPemkoEvents(PThreadArg)
{
    std::unique_ptr<IPemkoDeviceSource> source;
    if (m_idsSet) {
        source = m_openSource ? m_openSource() : nullptr;
        if (!source) {
            logError(L"[PemkoEvents::waitforPemkoEvents] Cannot create event for pemko driver");
            return 0;
        }
    } else {
        logInfo(L"[PemkoEvents::waitforPemkoEvents] No pemko device ids set; waiting for the stop only");
    }
    pollfd waits[2] = {{m_stopEvent, POLLIN, 0}, {source ? source->fd() : -1, POLLIN, 0}};
    const nfds_t count = source ? 2 : 1;
    for (;;) {
        const int ready = ::poll(waits, count, -1);
        if (ready < 0 && errno == EINTR)
            continue;
        // A descriptor that is gone or hung up will never bring an event again.
        const short broken = POLLNVAL | POLLHUP;
        if (ready < 0 || (waits[0].revents & (broken | POLLERR)) || (count == 2 && (waits[1].revents & broken))) {
            logError(L"[PemkoEvents::waitforPemkoEvents] Error while waiting for the driver events");
            return -1;
        }
        if (waits[0].revents & POLLIN) {
            logInfo(L"[PemkoEvents::waitforPemkoEvents] Closing");
            return 0;
        }
        // POLLERR on the monitor is an overrun of its socket: reading clears
        // it and the events go on.
        if (count == 2 && (waits[1].revents & (POLLIN | POLLERR))) {
            PemkoDeviceProperties device;
            while (source->receive(device)) {
                if (m_ids.isPlug(device)) {
                    logInfo(L"[PemkoEvents::waitforPemkoEvents] Pemko device plugged in");
                    postPemkoSetup();
                }
                device.clear();
            }
        }
    }
}

void PemkoEvents::postPemkoSetup()
{
    IPemkoLauncher* launcher = m_launcher;
    if (!QMetaObject::invokeMethod(m_mainThread, [launcher] { launcher->startPemkoSetup(); }, Qt::QueuedConnection))
        logError(L"[PemkoEvents::waitforPemkoEvents] Cannot hand the pemko setup to the main thread");
}
