#pragma once
// Standard containers carrying their own PCondMutex: users lock its mutex
// around every access, wait on its condition and broadcast it.

#include "kiv/foundation/PCondMutex.h"

#include <list>
#include <map>
#include <set>
#include <vector>

/// An ordered map guarded by the mutex of its PCondMutex base.
template <typename K, typename V>
class PMapCondMutex : public PCondMutex, public std::map<K, V> {
public:
    PMapCondMutex() : PCondMutex(false) {}
};

/// An ordered set guarded by the mutex of its PCondMutex base; waiters sleep
/// on its condition and every change is followed by a broadcast.
template <typename T>
class PSetCondMutex : public PCondMutex, public std::set<T> {
public:
    PSetCondMutex() : PCondMutex(false) {}
};

/// A list guarded by the mutex of its PCondMutex base.
template <typename T>
class PListCondMutex : public PCondMutex, public std::list<T> {
public:
    PListCondMutex() : PCondMutex(false) {}
};

/// A vector guarded by the mutex of its PCondMutex base.
template <typename T>
class PVectorCondMutex : public PCondMutex, public std::vector<T> {
public:
    PVectorCondMutex() : PCondMutex(false) {}
};

/// A flag guarded by a mutex and a condition: set() wakes every waiter,
/// waitFor() waits for it as PCondMutex::waitFor does.
class PBooleanCondMutex : public PCondMutex {
public:
    explicit PBooleanCondMutex(bool value = false) : PCondMutex(value) {}
    void set() { signal(); }
    bool get() { return isSet(); }
};
