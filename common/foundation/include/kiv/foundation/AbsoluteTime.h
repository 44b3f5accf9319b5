#pragma once
// Absolute deadlines for timed waits. The deadlines are on CLOCK_MONOTONIC,
// the clock every condition variable of the foundation waits on, so a step of
// the wall clock neither stretches nor cuts a wait.

#include <ctime>
#include <pthread.h>

/// The current time of the wait clock, at millisecond resolution.
void getAbsoluteTimeNow(timespec& now);

/// Now plus ms milliseconds (ms >= 0), nanoseconds kept below one second.
void getAbsoluteTimeAfter(timespec& deadline, int ms);

/// Adds ms milliseconds to base, carrying nanoseconds into seconds.
void addMilliseconds(timespec& t, int ms);

/// Initialises a condition variable that waits on the monotonic clock.
void initMonotonicCondition(pthread_cond_t* cond);
