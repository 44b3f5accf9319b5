#pragma once

#include <pthread.h>

/// A POSIX read/write lock with default attributes.
class PReadWriteLock {
public:
    PReadWriteLock();
    virtual ~PReadWriteLock();
    PReadWriteLock(const PReadWriteLock&) = delete;
    PReadWriteLock& operator=(const PReadWriteLock&) = delete;

    void readLock();
    void writeLock();
    /// Releases a lock of either kind.
    void unlock();

private:
    pthread_rwlock_t m_lock;
};
