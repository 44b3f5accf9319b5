#pragma once
// The settings of SQLite that hold for the whole process. SQLite takes them
// only before its first open, so every opener of a file calls this first.

namespace kiv::platform {

/// Applied once per process, before the first open; later calls do nothing.
/// Memory statistics are off: nothing reads them, and keeping them takes a
/// process-wide lock on every allocation of every connection (a library
/// indexing writes hundreds of thousands of rows).
void prepareSqlite();

} // namespace kiv::platform
