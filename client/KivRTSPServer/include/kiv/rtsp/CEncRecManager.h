#pragma once
// The pool of encoder feed receivers: a block of consecutive UDP ports bound
// together (the next block when one port is busy) and the look-up of the
// receiver that carries a stream name. The map is built once in Initialize
// and only read afterwards.

#include "kiv/rtsp/CEncReceiver.h"
#include "kiv/rtsp/CThread.h"

#include <map>
#include <string>

class CEncRecManager : public CThread {
public:
    /// How far past the first port a block may start.
    static constexpr int kPortSpan = 250;
    static constexpr int kFindPasses = 3;
    static constexpr int kFindWaitMs = 100;

    /// bindAddress and receiveBuffer are given to every receiver.
    explicit CEncRecManager(std::string bindAddress = "127.0.0.1", int receiveBuffer = CEncReceiver::kReceiveBuffer);
    /// Stops (joins) and deletes every receiver.
    ~CEncRecManager() override;

    /// Creates count receivers, binds them on the first free block of count
    /// ports from firstPort and starts them; 0.
    int Initialize(int firstPort, int count);
    /// The manager's own thread is never started.
    int Run() override { return 0; }

    /// 1 and the receiver whose stream name has the path's stem, 0 when none
    /// does (after passes looks 100 ms apart), -1 when the path is no stream
    /// name. The path is cut at its first "/trackID". A session's request
    /// looks once: its answer must not wait on a name that is no feed.
    int GetEncReceiver(std::string& path, CEncReceiver** receiver, int passes = kFindPasses);
    /// The part of a path that a receiver's stream name must begin with: the
    /// path without a leading "broadcast/", cut at its first '.'.
    static std::string streamStem(const std::string& path);
    /// The RTP description of the named stream into buffer; *size becomes
    /// its length, which is also the result; -1 when no receiver has it.
    int GetSDPFile(const char* control, const char* host, const char* name, char* buffer, int* size);

    int count() const { return m_count; }
    CEncReceiver* receiver(int index) const;
    /// The first port of the bound block, 0 when none was bound.
    int firstPort() const { return m_firstPort; }

private:
    std::string m_bindAddress;
    int m_receiveBuffer;
    std::map<int, CEncReceiver*> m_receivers;
    int m_count{0};
    int m_firstPort{0};
};
