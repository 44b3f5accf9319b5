/*
 * Wraps a pthread mutex, recursive on request: its holder may then lock it again, but must unlock
 * it as many times.
 */
#include "kiv/foundation/PMutex.h"

PMutex::PMutex(bool recursive)
{
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, recursive ? PTHREAD_MUTEX_RECURSIVE : PTHREAD_MUTEX_DEFAULT);
    pthread_mutex_init(&m_mutex, &attr);
    pthread_mutexattr_destroy(&attr);
}

PMutex::~PMutex() { pthread_mutex_destroy(&m_mutex); }

void PMutex::lock() { pthread_mutex_lock(&m_mutex); }

void PMutex::unlock() { pthread_mutex_unlock(&m_mutex); }
