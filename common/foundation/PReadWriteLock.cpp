/*
 * Wraps a pthread read-write lock: several readers or one writer hold it, and the same unlock ends
 * either hold.
 */
#include "kiv/foundation/PReadWriteLock.h"

PReadWriteLock::PReadWriteLock() { pthread_rwlock_init(&m_lock, nullptr); }

PReadWriteLock::~PReadWriteLock() { pthread_rwlock_destroy(&m_lock); }

void PReadWriteLock::readLock() { pthread_rwlock_rdlock(&m_lock); }

void PReadWriteLock::writeLock() { pthread_rwlock_wrlock(&m_lock); }

void PReadWriteLock::unlock() { pthread_rwlock_unlock(&m_lock); }
