#pragma once

#include <csignal>
#include <functional>
#include <memory>

class QSocketNotifier;

/// Turns SIGTERM and SIGINT into a call on the event loop's thread: the
/// signal handler only writes the signal's number into a pipe that a socket
/// notifier watches. A SIGINT that the process inherited as ignored (a
/// program started in the background) stays ignored.
class SignalQuitter {
public:
    /// Installs the handlers; onSignal runs in the event loop for each signal.
    explicit SignalQuitter(std::function<void()> onSignal);
    /// The same; onSignal learns the signal's number. With graceSeconds,
    /// a process whose event loop does not end it that long after a signal
    /// (its thread held in a long wait) is ended by SIGALRM.
    explicit SignalQuitter(std::function<void(int)> onSignal, unsigned graceSeconds = 0);
    /// Restores the earlier handlers.
    ~SignalQuitter();
    SignalQuitter(const SignalQuitter&) = delete;
    SignalQuitter& operator=(const SignalQuitter&) = delete;

private:
    static void onSignal(int signal);

    int m_pipe[2]{-1, -1};
    std::unique_ptr<QSocketNotifier> m_notifier;
    std::function<void(int)> m_onSignal;
    bool m_intInstalled{false};
    struct sigaction m_oldTerm {};
    struct sigaction m_oldInt {};
};
