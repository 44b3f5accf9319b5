#pragma once
// The indexing controller's notices to the medium manager.

class ScanListener {
public:
    /// Marks the database update pending, then pushes DB_OUTDATED with the
    /// number of sources that will report.
    static void notifyDBOutdated(int sourceCount);
    /// One source finished its indexing pass.
    static void notifyDBUpdated();
};
