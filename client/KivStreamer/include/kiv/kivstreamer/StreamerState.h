#pragma once
// The module-wide state of the streaming service: its stop signal, the
// first-time-configuration flag, and the table of engine satellites that
// have announced themselves ready.

#include "kiv/foundation/CondMutexContainers.h"

#include <string>

namespace kiv::kivstreamer {

/// Set from the start of shutdown; waits give up early when it is set.
PCondMutex& stopSignal();
/// The stop signal's flag, read without its lock by the waiting loops.
bool isStopping();

/// Start-up asked for the first-time configuration ("firsttimeconfigure").
bool& firstTimeConfiguration();

/// Ready engine satellites by name; waiters sleep on its condition.
PSetCondMutex<std::wstring>& readyClients();
/// Status 1 enters name, any other status removes it; every waiter is woken.
void setClientReady(const std::wstring& name, int status);
/// The name is in the table.
bool isClientReady(const std::wstring& name);

} // namespace kiv::kivstreamer
