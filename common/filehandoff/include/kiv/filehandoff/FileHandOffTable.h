#pragma once
// The process's slots of relayed downloads, by connection: the stream
// proxy's relay opens one for its loopback connection to the RTSP server
// before it sends the player's request, and the server finds it by the same
// connection. Both are modules of one process; the table lives in this
// shared library, so that they share one. Only code of the process can open
// a slot: a player that reaches the server's port itself gets the bytes on
// its connection, as before.

#include "kiv/filehandoff/ConnectionKey.h"
#include "kiv/filehandoff/FileHandOffSlot.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>

namespace kiv::filehandoff {

class KIV_FILEHANDOFF_EXPORT FileHandOffTable {
public:
    /// The process's table.
    static FileHandOffTable& instance();

    /// A new slot for the connection, replacing any left under its key.
    std::shared_ptr<FileHandOffSlot> open(const ConnectionKey& key);
    /// Forgets the slot of the connection when it is this one.
    void remove(const ConnectionKey& key, const std::shared_ptr<FileHandOffSlot>& slot);
    /// The slot of the connection, or none.
    std::shared_ptr<FileHandOffSlot> find(const ConnectionKey& key);
    /// True when no slot is open: the server's look-up is skipped.
    bool empty() const { return m_count.load() == 0; }

private:
    std::mutex m_lock;
    std::map<ConnectionKey, std::shared_ptr<FileHandOffSlot>> m_slots;
    std::atomic<int> m_count{0};
};

} // namespace kiv::filehandoff
