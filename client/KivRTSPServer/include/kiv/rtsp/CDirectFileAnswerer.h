#pragma once
// The server's answers to the stream proxy's relay in the same process: a
// GET or HEAD of a file registered for HTTP gets the answer the server's own
// session would write on the relay's loopback connection (the same 200, 206,
// 416 or 404, the same head), with the file part for the relay to send from
// the file itself. A fed stream's name, or anything that is not one whole
// GET or HEAD, is declined and goes over the loopback connection.

#include "kiv/filehandoff/FileAnswerDesk.h"

#include <cstddef>

class CServer;

class CDirectFileAnswerer : public kiv::filehandoff::FileAnswerer {
public:
    explicit CDirectFileAnswerer(CServer& server) : m_server(server) {}
    CDirectFileAnswerer(const CDirectFileAnswerer&) = delete;
    CDirectFileAnswerer& operator=(const CDirectFileAnswerer&) = delete;

    /// request holds length bytes and a zero after them.
    bool answerFileRequest(const char* request, std::size_t length, kiv::filehandoff::FileAnswer& answer) override;

private:
    CServer& m_server;
};
