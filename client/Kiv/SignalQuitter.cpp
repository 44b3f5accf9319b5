#include "SignalQuitter.h"

#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

volatile sig_atomic_t g_writeEnd = -1;
volatile sig_atomic_t g_graceSeconds = 0;

} // namespace

SignalQuitter::SignalQuitter(std::function<void()> onSignal)
    : SignalQuitter(std::function<void(int)>([onSignal = std::move(onSignal)](int) {
          if (onSignal)
              onSignal();
      }))
{
}

SignalQuitter::SignalQuitter(std::function<void(int)> onSignal, unsigned graceSeconds) : m_onSignal(std::move(onSignal))
{
    g_graceSeconds = static_cast<sig_atomic_t>(graceSeconds);
    if (pipe2(m_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    g_writeEnd = m_pipe[1];
    m_notifier = std::make_unique<QSocketNotifier>(m_pipe[0], QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this]() {
        unsigned char received[16];
        ssize_t n;
        while ((n = read(m_pipe[0], received, sizeof received)) > 0)
            for (ssize_t i = 0; i < n; ++i)
                if (m_onSignal)
                    m_onSignal(received[i]);
    });

    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = &SignalQuitter::onSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, &m_oldTerm);
    sigaction(SIGINT, nullptr, &m_oldInt);
    if (m_oldInt.sa_handler != SIG_IGN) {
        sigaction(SIGINT, &action, &m_oldInt);
        m_intInstalled = true;
    }
}

SignalQuitter::~SignalQuitter()
{
    if (m_pipe[0] < 0)
        return;
    sigaction(SIGTERM, &m_oldTerm, nullptr);
    if (m_intInstalled)
        sigaction(SIGINT, &m_oldInt, nullptr);
    g_writeEnd = -1;
    g_graceSeconds = 0;
    m_notifier.reset();
    close(m_pipe[0]);
    close(m_pipe[1]);
}

void SignalQuitter::onSignal(int signal)
{
    const int saved = errno;
    const int fd = g_writeEnd;
    if (fd >= 0) {
        const unsigned char byte = static_cast<unsigned char>(signal);
        [[maybe_unused]] const ssize_t n = write(fd, &byte, 1);
    }
    if (g_graceSeconds > 0)
        alarm(static_cast<unsigned>(g_graceSeconds));
    errno = saved;
}
