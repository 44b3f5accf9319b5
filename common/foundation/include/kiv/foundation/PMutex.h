#pragma once

#include <pthread.h>

/// A POSIX mutex; recursive when constructed with true. The default type is
/// not recursive: a thread that locks it twice blocks itself.
class PMutex {
public:
    explicit PMutex(bool recursive = false);
    virtual ~PMutex();
    PMutex(const PMutex&) = delete;
    PMutex& operator=(const PMutex&) = delete;

    void lock();
    void unlock();
    /// The underlying handle, for condition variables bound to this mutex.
    pthread_mutex_t* native() { return &m_mutex; }

private:
    pthread_mutex_t m_mutex;
};
