#pragma once
// Scope guards on the foundation's locks.

#include "kiv/foundation/PMutex.h"
#include "kiv/foundation/PReadWriteLock.h"

/// Locks a mutex for its scope.
class PScopedLock {
public:
    explicit PScopedLock(PMutex* mutex) : m_mutex(mutex) { m_mutex->lock(); }
    explicit PScopedLock(PMutex& mutex) : PScopedLock(&mutex) {}
    ~PScopedLock() { m_mutex->unlock(); }
    PScopedLock(const PScopedLock&) = delete;
    PScopedLock& operator=(const PScopedLock&) = delete;

private:
    PMutex* m_mutex;
};

/// Locks a mutex for its scope, trying it a moment before sleeping on it:
/// for a lock held only a few hundred nanoseconds at a time, where a sleep
/// and its wake-up cost more than the wait.
class SpinThenLock {
public:
    explicit SpinThenLock(PMutex& mutex) : m_mutex(mutex)
    {
        for (int i = 0; i < kSpins; ++i) {
            if (pthread_mutex_trylock(m_mutex.native()) == 0)
                return;
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        }
        m_mutex.lock();
    }
    ~SpinThenLock() { m_mutex.unlock(); }
    SpinThenLock(const SpinThenLock&) = delete;
    SpinThenLock& operator=(const SpinThenLock&) = delete;

private:
    static constexpr int kSpins = 200;
    PMutex& m_mutex;
};

/// Unlocks a held mutex for its scope (to call out without the lock), then locks it again.
class PScopedUnlock {
public:
    explicit PScopedUnlock(PMutex* mutex) : m_mutex(mutex) { m_mutex->unlock(); }
    explicit PScopedUnlock(PMutex& mutex) : PScopedUnlock(&mutex) {}
    ~PScopedUnlock() { m_mutex->lock(); }
    PScopedUnlock(const PScopedUnlock&) = delete;
    PScopedUnlock& operator=(const PScopedUnlock&) = delete;

private:
    PMutex* m_mutex;
};

/// Holds the read lock for its scope.
class PScopedReadLock {
public:
    explicit PScopedReadLock(PReadWriteLock* lock) : m_lock(lock) { m_lock->readLock(); }
    ~PScopedReadLock() { m_lock->unlock(); }
    PScopedReadLock(const PScopedReadLock&) = delete;
    PScopedReadLock& operator=(const PScopedReadLock&) = delete;

private:
    PReadWriteLock* m_lock;
};

/// Holds the write lock for its scope.
class PScopedWriteLock {
public:
    explicit PScopedWriteLock(PReadWriteLock* lock) : m_lock(lock) { m_lock->writeLock(); }
    ~PScopedWriteLock() { m_lock->unlock(); }
    PScopedWriteLock(const PScopedWriteLock&) = delete;
    PScopedWriteLock& operator=(const PScopedWriteLock&) = delete;

private:
    PReadWriteLock* m_lock;
};
