#pragma once
// Where the relay of a download asks the file server of its own process for
// the answer to a player's request, instead of sending the request over a
// loopback connection and relaying what comes back. The server, which alone
// knows the files it publishes, puts up its answerer while it runs; the
// answer is the one it would have written on the connection: the head, and
// the part of the file that follows it, which the relay sends from the file
// itself on the player's connection. A request that is no download of a
// published file is declined and goes the loopback way, as before.

#include "kiv/filehandoff/Export.h"
#include "kiv/filehandoff/FileHandOffSlot.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <shared_mutex>
#include <string>

namespace kiv::filehandoff {

/// The server's answer to one request.
struct FileAnswer {
    std::string head;   ///< the whole head, up to and with its empty line
    FilePart part;      ///< what follows it (file -1: nothing, as for HEAD or an error)
    bool close{false};  ///< the server ends the connection after this answer
};

class FileAnswerer {
public:
    virtual ~FileAnswerer() = default;
    /// The answer to the request text (a head of length bytes); false when
    /// the request is not one this server answers from a file.
    virtual bool answerFileRequest(const char* request, std::size_t length, FileAnswer& answer) = 0;
};

class KIV_FILEHANDOFF_EXPORT FileAnswerDesk {
public:
    /// The process's desk.
    static FileAnswerDesk& instance();

    /// The answerer of the server listening on port (on this machine), from
    /// now on, replacing any other.
    void install(FileAnswerer* answerer, uint16_t port);
    /// Takes the answerer away, once the answers it is giving are done; a
    /// desk that holds another is left as it is.
    void withdraw(FileAnswerer* answerer);
    /// The answerer installed is that of the server on port: a relay that
    /// would connect to that port may ask the desk instead.
    bool serves(uint16_t port) const { return port != 0 && m_port.load() == port; }
    /// The installed answerer's answer; false without one or when it declines.
    bool answer(const char* request, std::size_t length, FileAnswer& answer);
    /// Answers the desk gave in this process, for the figures and the tests.
    static uint64_t answeredInProcess();

private:
    std::shared_mutex m_lock;
    FileAnswerer* m_answerer{nullptr};
    std::atomic<uint16_t> m_port{0};
};

} // namespace kiv::filehandoff
