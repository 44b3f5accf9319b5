#pragma once
// The one process-wide queue of property maps that carries every change for
// the media library to the indexing sink thread. Any thread pushes; the sink
// is the only taker. A priority push goes to the head so that it is taken
// before everything indexing has queued.

#include "kiv/foundation/CondMutexContainers.h"

#include <atomic>
#include <cstddef>
#include <map>
#include <string>

/// A property map: names to values, both wide texts, in ordinal name order.
using VectorInfo_s = std::map<std::wstring, std::wstring>;

/// The queue (its own mutex and condition guard the list and the abort flag).
extern PListCondMutex<VectorInfo_s> g_propertyQueue;

/// Appends map at the tail; wakes the taker when the queue was empty.
void pushPropertyQueue(VectorInfo_s map);
/// The priority push: onto an empty queue as pushPropertyQueue; otherwise at
/// the head, unless name and value are both given and the head map already
/// holds that value under that name (the map is then dropped).
void pushPropertyQueueIfChanged(VectorInfo_s map, const wchar_t* name, const wchar_t* value);
/// Takes the head map into out. timeoutMs 0 waits without limit; otherwise
/// one wait of at most timeoutMs on an empty queue. False when nothing was
/// taken, the queue is aborted or a wakePropertyQueue came. When a map is taken and taken is given,
/// *taken is set true before the queue's lock is released.
bool takePropertyQueue(VectorInfo_s& out, unsigned timeoutMs, std::atomic<bool>* taken = nullptr);
/// Wakes the taker without a map: its wait returns false once, so that it
/// looks at what else it waits for (a transaction another thread needs).
void wakePropertyQueue();
/// Waits while the queue holds limit maps or more, so that a fast producer
/// holds no more of a run in memory than the taker is about to apply. Each
/// wait lasts at most stepMs, after which stopped is asked; it also ends
/// when the queue is aborted, and when no map was taken for stallMs (no
/// taker runs or it is paused: the producer goes on as without a limit).
/// True when there is room.
bool waitPropertyQueueRoom(std::size_t limit, unsigned stepMs, unsigned stallMs, bool (*stopped)(void*), void* context);
/// Removes every queued map.
void clearPropertyQueue();
/// Empties the queue, then sets the abort flag and wakes every taker (the
/// library shuts down).
void abortPropertyQueue();
/// Sets the abort flag and wakes every taker; queued maps stay for the next
/// sink (the medium manager shuts down).
void stopPropertyQueue();
/// Clears the abort flag (the sink starts).
void resetPropertyQueueAbort();

/// The command keys of a property map, in the order in which the sink tests
/// them: a map carries one command, and the first key of this table that it
/// holds is the one run. None of them is ever stored as a property.
constexpr std::size_t kPropertyCommandCount = 24;
extern const wchar_t* const kPropertyCommandKeys[kPropertyCommandCount];
/// True when name is one of the command keys.
bool isPropertyCommandKey(const std::wstring& name);
