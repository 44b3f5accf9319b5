#pragma once
// The start of every program of the system: a settings store that cannot be
// opened (truncated, overwritten, not readable by this user) ends the
// program with a clear error, rather than letting it run on with every
// setting missing or write into the damaged file.

/// Whether this process's settings store ($KIV_ROOT/registry.db) can be
/// used. When it cannot, says so on stderr and as FATAL in the program's log,
/// naming the file and SQLite's reason; the caller then ends with
/// kiv::platform::Registry::kUnusableExitStatus. The file is never changed.
bool settingsStoreOpens();
