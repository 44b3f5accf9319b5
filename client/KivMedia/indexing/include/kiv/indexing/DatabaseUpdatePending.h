#pragma once
// The database-update-pending flag: set when work for the medium manager
// was queued (a scan was asked for), cleared by the manager's sink when the
// last source of an indexing run has reported; the indexing controller polls
// it. One process-wide value under its own mutex.

/// Stores value (0 or 1).
void setDatabaseUpdatePending(int value);
/// The value last stored (0 at load).
int getDatabaseUpdatePending();
