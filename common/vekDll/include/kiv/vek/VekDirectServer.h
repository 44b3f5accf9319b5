#pragma once
// The in-process half of a satellite's server. A request from a satellite of
// the same process is handed to one of the receiving server's own threads,
// as a request on a bus connection runs on that connection's thread, without
// the loopback TCP in between: the parameters and the result still pass
// through the wire's codec (in memory), so a handler sees what a connection
// would have given it and the caller gets what a reply would have carried.
// The socket stays for other processes, for the directory (whose handlers
// read the connection's peer) and whenever direct calls are turned off
// (KIV_VEK_DIRECT=0, or VekDirectServer::setEnabled for tests).
//
// Threads: one thread per request in flight, kept afterwards as a
// connection's thread is, at most kVekCachedPerKey idle ones; a caller
// thread goes back to the thread it used last when that one is idle. A
// nested request (a handler that asks another satellite, or its own) takes
// another thread, so it waits where the socket path waits and nowhere else.
// At most kVekMaxConnections requests run at once; more are refused with
// the code of a connection turned away (0x80068001).

#include "kiv/platform/OleAuto.h"

#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class PThread;
struct VEK;

/// One request handed over: what the caller sends, what the server gives back.
struct VekDirectCall {
    VekDirectCall() = default;
    VekDirectCall(const VekDirectCall&) = delete;
    VekDirectCall& operator=(const VekDirectCall&) = delete;
    ~VekDirectCall();

    std::wstring source;
    std::wstring service;
    /// As a connection would have delivered them (copyThroughBus).
    VARIANT parameters{};
    VARIANT result{};
    HRESULT hr{0};
    int returnCode{0};
    /// The handler failed in a way that ends a connection (an exception
    /// past the dispatcher, a result the wire cannot carry).
    bool broken{false};

    /// Waits up to limitMs (0: without end) for the answer; true when it came.
    bool wait(int limitMs);
    /// Wakes the waiter without an answer (the caller's object is going).
    void abandon();
    bool abandoned();
    /// Marks the answer there and wakes the waiter.
    void finish();

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_done{false};
    bool m_abandoned{false};
};

class VekDirectServer : public std::enable_shared_from_this<VekDirectServer> {
public:
    explicit VekDirectServer(VEK* vek);
    ~VekDirectServer();
    VekDirectServer(const VekDirectServer&) = delete;
    VekDirectServer& operator=(const VekDirectServer&) = delete;

    /// Whether requests between satellites of this process take the direct way.
    static bool enabled();
    static void setEnabled(bool on);

    /// A server for vek (whose port and name are set), entered in the process's table.
    static std::shared_ptr<VekDirectServer> open(VEK* vek);
    /// Out of the table, new calls refused, every thread joined (a running
    /// handler ends first, as a connection thread's does).
    void close();
    /// The open server of this process that a registration names (its
    /// satellite, a local host, its port); null when there is none.
    static std::shared_ptr<VekDirectServer> find(const std::wstring& satellite, const std::wstring& host, uint16_t port);

    /// Hands call to one of the server's threads: 0, or the code of a
    /// connection that could not be had (closed, too many at once).
    HRESULT submit(const std::shared_ptr<VekDirectCall>& call);

private:
    struct Worker;
    static int workerMain(intptr_t arg);
    void run(Worker* worker);
    void serve(VekDirectCall& call);
    /// Joins the threads that left on their own; m_lock is held.
    void reapLocked(std::vector<std::unique_ptr<Worker>>& out);

    VEK* m_vek;
    uint16_t m_port{0};
    /// The satellite and address its registration names.
    std::wstring m_satellite;
    std::wstring m_address;
    std::mutex m_lock;
    bool m_open{true};
    int m_busy{0};
    std::list<std::unique_ptr<Worker>> m_workers;
    /// Idle threads, the most recently used last.
    std::vector<Worker*> m_idle;
};
