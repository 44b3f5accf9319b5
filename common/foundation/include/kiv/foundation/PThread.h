#pragma once

#include "kiv/foundation/PCondMutex.h"
#include "kiv/foundation/PThreadDelegate.h"

#include <memory>
#include <pthread.h>

/// A thread that runs a delegate. It is running its body when the constructor
/// returns. Destroying the object never waits for nor stops the thread (it is
/// detached unless joined): an owner that must know the thread is gone asks
/// it to stop and calls join() first.
///
/// A priority other than kNormalPriority is set by the new thread on itself
/// before the body runs: kIdlePriority (-2) and below make it SCHED_IDLE, so
/// it gets the processor only when nothing else wants it (nice 19 where the
/// idle class is refused); above normal it is left at normal, as a process
/// without privileges cannot raise itself.
class PThread {
public:
    static constexpr int kNormalPriority = 0;
    static constexpr int kIdlePriority = -2;

    /// Runs a clone of delegate.
    PThread(const pthread_attr_t* attributes, const PThreadDelegateGeneric& delegate, PThreadArg arg,
            int priority = kNormalPriority);

    /// Runs method on object.
    template <typename T>
    PThread(T* object, int (T::*method)(PThreadArg), const pthread_attr_t* attributes = nullptr, PThreadArg arg = 0,
            int priority = kNormalPriority)
    {
        start(attributes, new PThreadDelegateMember<T>(object, method), arg, priority);
    }

    /// Runs a free function.
    explicit PThread(int (*function)(PThreadArg), const pthread_attr_t* attributes = nullptr, PThreadArg arg = 0,
                     int priority = kNormalPriority)
    {
        start(attributes, new PThreadDelegateFunction(function), arg, priority);
    }

    /// Marks the constructor that returns without waiting for the new
    /// thread to run: for servers that start threads in bursts, where each
    /// wait would cost a scheduling round.
    struct NoStartWait {};
    /// Runs a free function; returns as soon as the thread is made.
    PThread(int (*function)(PThreadArg), PThreadArg arg, NoStartWait)
    {
        start(nullptr, new PThreadDelegateFunction(function), arg, kNormalPriority, false);
    }

    virtual ~PThread();
    PThread(const PThread&) = delete;
    PThread& operator=(const PThread&) = delete;

    /// Waits for the thread; result receives the body's return value.
    /// Returns the library's result (0 on success).
    int join(int* result = nullptr);
    /// Lets the thread run on its own.
    void detach();

    /// Data shared between the object and its running thread.
    struct ThreadData {
        ThreadData(PThreadDelegateGeneric* d, PThreadArg a, int p) : delegate(d), argument(a), priority(p) {}
        std::unique_ptr<PThreadDelegateGeneric> delegate;
        PCondMutex started{false};
        PThreadArg argument;
        int priority;
    };

private:
    /// The start handshake: returns once the new thread holds its own
    /// reference to the data. Throws std::exception when the thread cannot be made.
    void start(const pthread_attr_t* attributes, PThreadDelegateGeneric* delegate, PThreadArg arg, int priority,
               bool wait = true);
    static void* threadEntry(void* self);
    /// The entry without the handshake: it owns a reference to its data.
    static void* ownedEntry(void* data);

    pthread_t m_thread{};
    std::weak_ptr<ThreadData> m_data;
    bool m_finished{false};
};
