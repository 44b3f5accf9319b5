#pragma once
// The meeting point of one relayed download: the RTSP server, which answers
// the request and chooses the file and its bytes, puts up the part of the file
// that its answer's head announces; the stream proxy's relay, which reads that
// head off the loopback connection and passes it on, takes the part and sends
// it to the player straight from the file. The part keeps its place in the
// answer: it follows exactly the bytes the server wrote on the connection
// before it. A part nobody takes in time goes back to the server, which sends
// it on the connection itself, as it does for a connection without a slot.

#include "kiv/filehandoff/Export.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace kiv::filehandoff {

struct FilePart {
    int file{-1};            ///< an open descriptor of the file; the holder closes it
    uint64_t offset{0};      ///< where in the file the part begins
    uint64_t count{0};       ///< its length in bytes
    uint64_t wireOffset{0};  ///< the bytes the server wrote on the connection before it
};

class KIV_FILEHANDOFF_EXPORT FileHandOffSlot {
public:
    FileHandOffSlot() = default;
    ~FileHandOffSlot();
    FileHandOffSlot(const FileHandOffSlot&) = delete;
    FileHandOffSlot& operator=(const FileHandOffSlot&) = delete;

    /// Server: puts up a part and takes over its descriptor. False (the
    /// descriptor closed) when the relay has gone or another part waits.
    bool park(FilePart part);
    /// Server: waits at most ms for the relay to take the parked part. True:
    /// the relay sends it. False: the part is withdrawn (its descriptor
    /// closed) and the server sends the bytes itself.
    bool waitTaken(int ms);
    /// Relay: the parked part when it begins right after the received bytes
    /// of the connection; the caller then owns part.file.
    bool take(uint64_t received, FilePart& part);
    /// Relay: no part is taken any more; a waiting server withdraws at once.
    void close();
    /// Parts the relays of the process took, for the figures and the tests.
    static uint64_t takenInProcess();

private:
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    /// A part is put up, then taken by the relay, and the server's wait
    /// empties the slot again either way.
    enum class State { Empty, Parked, Taken };
    FilePart m_part;
    State m_state{State::Empty};
    bool m_closed{false};
};

} // namespace kiv::filehandoff
