#pragma once
// The module's registry of named worker threads: each runs a function with a
// value; finished ones are reaped while the module runs, and every one is
// joined at module stop.

#include <cstdint>
#include <string>

namespace kiv::streamerproxy {

/// A worker's body: receives the value given at its start.
using NamedThreadFunction = int (*)(int32_t value);

/// Starts function(value) on a registered thread named name; false when the
/// thread cannot be made or the registry is being joined (module stop).
bool startNamedThread(NamedThreadFunction function, int32_t value, const std::string& name);
/// Joins and forgets the workers that have finished; running ones stay.
void reapFinishedThreads();
/// Joins every registered worker (module stop); starts are refused meanwhile.
void joinRegisteredThreads();
/// Workers registered now (running or finished but not reaped).
std::size_t registeredThreadCount();

} // namespace kiv::streamerproxy
