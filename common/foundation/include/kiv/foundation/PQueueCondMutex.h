#pragma once

#include "kiv/foundation/PCondMutex.h"

#include <deque>

/// A first-in-first-out queue guarded by the mutex of its PCondMutex base:
/// users lock the mutex around every access, wait on its condition and
/// broadcast it.
template <typename T>
class PQueueCondMutex : public PCondMutex, public std::deque<T> {
public:
    PQueueCondMutex() : PCondMutex(false) {}
};
