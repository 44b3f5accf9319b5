#pragma once
// How an RTSP session asks the streaming service to pause, seek and resume
// the encoder of its stream, and whether it runs a stream at all. The
// server's bus satellite installs itself; without one the sessions make no
// such requests.

#include <cstdint>
#include <string>

class CStreamControl {
public:
    virtual ~CStreamControl() = default;
    virtual int RequestPause(const std::string& streamId) = 0;
    /// position in milliseconds.
    virtual int RequestSetPosition(const std::string& streamId, int64_t position) = 0;
    /// The position in milliseconds, or a negative value when unknown.
    virtual int64_t RequestGetPosition(const std::string& streamId) = 0;
    virtual int RequestRun(const std::string& streamId, double scale) = 0;
    /// An event of a stream (the HTTP sender's buffer level); 0 or a failure code.
    virtual int RequestOnEvent(const std::string& streamId, int event, int value1, int value2) = 0;
    /// False only when the streaming service answers that it runs no stream
    /// of that id, so that no feed of that name can come; true when it runs
    /// one (whose engine may still be starting) or does not answer.
    virtual bool RequestStreamRuns(const std::string& streamId) = 0;
};
