// Round trips of synchronous bus requests (a 1 KiB BSTR echoed by another
// satellite, the directory in this process) against a raw TCP ping-pong of
// the same bytes on a kept loopback connection, with 1 and 16 client
// threads. Prints median and p99 per round trip and the ratio. Then bursts:
// 199 clients connect at once and ping once each, against a satellite and
// against a raw loopback server with a thread per connection; the time until
// the last answer, median of the rounds, and the ratio.
//
// First, requests between two satellites of this process by direct
// hand-over against the same requests by socket (KIV_VEK_DIRECT=0): five
// interleaved rounds, each a run of the program of its own (the switch is
// read once per process): 1 KiB from 1 and 16 caller threads and a page
// of 200 KiB from 1; the median of the per-round ratios of the median round
// trip and of the process's CPU time per request, with their range.
//
// The directory binds 29831 and discovery 1901, so the program runs itself
// in a private network namespace (lo only) unless it already is in one.

#include "VekDirectorySatellite.h"

#include "kiv/vek/VUtil.h"
#include "kiv/vek/VekBus.h"
#include "kiv/vek/VekSatellite.h"

#include "NetnsReExec.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Round trips per client thread: with 16 threads, fewer leave the medians
// to how the scheduler happens to place the 32 threads of a short run.
constexpr int kRequestsPerThread = 10000;
constexpr std::size_t kPayloadChars = 512; // 1 KiB of UTF-16
constexpr std::size_t kRawBytes = 1100;    // about one bus request's size

int echo(const wchar_t*, const VARIANT& parameters, VARIANT* result)
{
    VariantCopy(result, &parameters);
    return 0;
}

class EchoSatellite : public VekSatellite {
protected:
    void DeclareServices() override { AddService_function(L"echo", L"returns its parameters", &echo); }
};

class CallerSatellite : public VekSatellite {
protected:
    void DeclareServices() override {}
};

std::mutex g_lock;
/// Round trips in microseconds per (kind, thread count).
std::map<std::pair<std::string, int>, std::vector<double>> g_samples;

void record(const char* kind, int threads, std::vector<double>& mine)
{
    std::lock_guard<std::mutex> lock(g_lock);
    auto& all = g_samples[{kind, threads}];
    all.insert(all.end(), mine.begin(), mine.end());
}

std::pair<double, double> medianAndP99(const char* kind, int threads)
{
    std::lock_guard<std::mutex> lock(g_lock);
    std::vector<double> s = g_samples[{kind, threads}];
    if (s.empty()) return {0, 0};
    std::sort(s.begin(), s.end());
    return {s[s.size() / 2], s[std::min(s.size() - 1, s.size() * 99 / 100)]};
}

// --- the raw ping-pong --------------------------------------------------------
int g_rawListener = -1;
uint16_t g_rawPort = 0;

bool readAll(int s, char* p, std::size_t n)
{
    while (n > 0) {
        const long got = ::recv(s, p, n, 0);
        if (got <= 0) return false;
        p += got;
        n -= static_cast<std::size_t>(got);
    }
    return true;
}

void startRawServer()
{
    g_rawListener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(g_rawListener, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    ::getsockname(g_rawListener, reinterpret_cast<sockaddr*>(&a), &n);
    g_rawPort = ntohs(a.sin_port);
    ::listen(g_rawListener, 64);
    std::thread([] {
        for (;;) {
            const int c = ::accept(g_rawListener, nullptr, nullptr);
            if (c < 0) return;
            std::thread([c] {
                int on = 1;
                ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
                std::vector<char> buffer(kRawBytes);
                while (readAll(c, buffer.data(), buffer.size()))
                    if (::send(c, buffer.data(), buffer.size(), MSG_NOSIGNAL) < 0) break;
                ::close(c);
            }).detach();
        }
    }).detach();
}

void RawPingPong(benchmark::State& state)
{
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(g_rawPort);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    std::vector<char> buffer(kRawBytes, 'x');
    std::vector<double> mine;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        ::send(s, buffer.data(), buffer.size(), MSG_NOSIGNAL);
        readAll(s, buffer.data(), buffer.size());
        mine.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    }
    ::close(s);
    record("raw", state.threads(), mine);
}

// --- the bus -----------------------------------------------------------------
CallerSatellite* g_caller = nullptr;

void BusEcho(benchmark::State& state)
{
    VARIANT params;
    VariantInit(&params);
    VUtil::CreateVariantArray(params, 1);
    VUtil::PutElement_wstring(params, 0, std::wstring(kPayloadChars, L'x'));
    std::vector<double> mine;
    for (auto _ : state) {
        VARIANT result, codes;
        VariantInit(&result);
        VariantInit(&codes);
        const auto t0 = std::chrono::steady_clock::now();
        g_caller->Request(L"Echo", L"echo", params, &result, VEK_NOFLAGS, &codes);
        mine.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
        if (VUtil::GetElement_long(codes, 0) != 0) state.SkipWithError("echo failed");
        VariantClear(&result);
        VariantClear(&codes);
    }
    VariantClear(&params);
    record("bus", state.threads(), mine);
}

// --- bursts of connections --------------------------------------------------
// As many clients as a satellite takes at once, less the one connection that
// its directory keeps to it from the first health ping on (every 5 s, kept
// 300 s): a burst of the full 200 had its last client refused with "too many
// connections" in every round after that ping.
constexpr int kBurstClients = kVekMaxConnections - 1;
constexpr int kBurstRounds = 10;
// A ping (type 1, then the satellite's id, set before the bursts); its
// answer is 8 bytes.
unsigned char kBurstPing[] = {0x00, 0x01, 0x00, 0x00, 0x00, 0x00};
constexpr std::size_t kBurstAnswer = 8;

uint16_t startRawBurstServer()
{
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &n);
    ::listen(listener, SOMAXCONN);
    std::thread([listener] {
        for (;;) {
            const int c = ::accept(listener, nullptr, nullptr);
            if (c < 0) return;
            std::thread([c] {
                char request[sizeof kBurstPing];
                const char answer[kBurstAnswer] = {0, 0, 0, 0, 0, 0, 0, 2};
                if (readAll(c, request, sizeof request)) ::send(c, answer, sizeof answer, MSG_NOSIGNAL);
                char rest;
                while (::recv(c, &rest, 1, 0) > 0) {
                }
                ::close(c);
            }).detach();
        }
    }).detach();
    return ntohs(a.sin_port);
}

// Milliseconds until every client of one burst has its answer; -1 when one
// is refused or stays silent for 10 s.
std::string g_burstFailure;

double burstOnce(uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<int> fds(kBurstClients);
    std::vector<std::size_t> got(kBurstClients, 0);
    std::vector<bool> sent(kBurstClients, false);
    for (int& fd : fds) {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    int open = kBurstClients;
    bool failed = false;
    while (open > 0 && !failed && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(10)) {
        std::vector<pollfd> waits;
        std::vector<int> which;
        for (int i = 0; i < kBurstClients; ++i) {
            if (got[i] >= kBurstAnswer) continue;
            waits.push_back({fds[i], static_cast<short>(sent[i] ? POLLIN : POLLOUT), 0});
            which.push_back(i);
        }
        if (::poll(waits.data(), waits.size(), 20) <= 0) continue;
        for (std::size_t k = 0; k < waits.size(); ++k) {
            const int i = which[k];
            if (!waits[k].revents) continue;
            if (!sent[i]) {
                sent[i] = ::send(fds[i], kBurstPing, sizeof kBurstPing, MSG_NOSIGNAL) == sizeof kBurstPing;
                if (!sent[i]) {
                    int error = 0;
                    socklen_t length = sizeof error;
                    ::getsockopt(fds[i], SOL_SOCKET, SO_ERROR, &error, &length);
                    g_burstFailure = "client " + std::to_string(i) + ": send failed: " + std::strerror(errno ? errno : error);
                    failed = true;
                }
                continue;
            }
            char buffer[16];
            const long n = ::recv(fds[i], buffer, sizeof buffer, 0);
            if (n <= 0 || (got[i] == 0 && static_cast<unsigned char>(buffer[0]) == 0x80)) {
                g_burstFailure = "client " + std::to_string(i) + ": " +
                                 (n < 0 ? std::string("recv failed: ") + std::strerror(errno)
                                  : n == 0 ? std::string("closed by the server")
                                           : "error answer " + std::to_string(n) + " bytes, code byte " +
                                                 std::to_string(static_cast<unsigned char>(buffer[1])));
                failed = true;
                break;
            }
            got[i] += static_cast<std::size_t>(n);
            if (got[i] >= kBurstAnswer) --open;
        }
    }
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    for (int fd : fds) ::close(fd);
    if (!failed && open > 0) {
        int sentCount = 0;
        for (int i = 0; i < kBurstClients; ++i) sentCount += sent[i] ? 1 : 0;
        g_burstFailure = std::to_string(open) + " clients unanswered after 10 s (" + std::to_string(sentCount) + " sent)";
    }
    return failed || open > 0 ? -1 : ms;
}

/// Connections that the server on port still holds (any state but LISTEN and
/// TIME_WAIT), read from the kernel's table of this namespace.
int serverConnections(uint16_t port)
{
    std::FILE* table = std::fopen("/proc/net/tcp", "r");
    if (!table) return -1;
    char line[512];
    int held = 0;
    std::fgets(line, sizeof line, table); // the heading
    while (std::fgets(line, sizeof line, table)) {
        unsigned localAddress = 0, localPort = 0, remoteAddress = 0, remotePort = 0, state = 0;
        if (std::sscanf(line, " %*d: %8X:%4X %8X:%4X %2X", &localAddress, &localPort, &remoteAddress, &remotePort,
                        &state) == 5 &&
            localPort == port && state != 0x0A && state != 0x06)
            ++held;
    }
    std::fclose(table);
    return held;
}

double medianBurst(uint16_t port)
{
    std::vector<double> rounds;
    const int idle = serverConnections(port);
    for (int r = 0; r < kBurstRounds; ++r) {
        const double ms = burstOnce(port);
        if (ms < 0) {
            g_burstFailure = "round " + std::to_string(r + 1) + ", " + g_burstFailure;
            return -1;
        }
        rounds.push_back(ms);
        // The next round starts once the server has let go of this round's
        // connections (at most 10 s): a satellite holds at most 200, and on a
        // busy machine its threads can take longer than a fixed pause to see
        // their clients go; a round that found them still held was refused.
        const auto waitStart = std::chrono::steady_clock::now();
        while (serverConnections(port) > idle && std::chrono::steady_clock::now() - waitStart < std::chrono::seconds(10))
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::sort(rounds.begin(), rounds.end());
    return rounds[rounds.size() / 2];
}

// --- direct against socket ----------------------------------------------------
constexpr int kPathRounds = 5;
constexpr int kPathRequests = 5000;
constexpr const char* kPathRoundVariable = "KIV_VEKECHO_PATH_ROUND";
/// The cases of a round: 1 KiB from 1 and from 16 threads, and a page's
/// worth (200 texts of 1 KiB, as a listing of 200 songs) from 1 thread.
constexpr int kPathCases = 3;
constexpr int kPathThreads[kPathCases] = {1, 16, 1};
constexpr int kPathElements[kPathCases] = {1, 1, 200};
constexpr int kPathCount[kPathCases] = {kPathRequests, kPathRequests / 4, kPathRequests / 20};

/// Median round trip in microseconds of count echoes on each of threads
/// callers; the parameters are elements texts of 1 KiB each.
double echoMedian(CallerSatellite& caller, int threads, int count, int elements = 1)
{
    std::vector<std::vector<double>> samples(static_cast<std::size_t>(threads));
    std::vector<std::thread> running;
    for (int t = 0; t < threads; ++t)
        running.emplace_back([&, t] {
            VARIANT params;
            VariantInit(&params);
            VUtil::CreateVariantArray(params, elements);
            for (int e = 0; e < elements; ++e) VUtil::PutElement_wstring(params, e, std::wstring(kPayloadChars, L'x'));
            for (int i = 0; i < count; ++i) {
                VARIANT result, codes;
                VariantInit(&result);
                VariantInit(&codes);
                const auto t0 = std::chrono::steady_clock::now();
                caller.Request(L"Echo", L"echo", params, &result, VEK_NOFLAGS, &codes);
                samples[static_cast<std::size_t>(t)].push_back(
                    std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
                VariantClear(&result);
                VariantClear(&codes);
            }
            VariantClear(&params);
        });
    for (auto& t : running) t.join();
    std::vector<double> all;
    for (auto& s : samples) all.insert(all.end(), s.begin(), s.end());
    std::sort(all.begin(), all.end());
    return all.empty() ? 0 : all[all.size() / 2];
}

/// CPU seconds of the whole process (every thread) so far.
double processCpuSeconds()
{
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

/// What one round of one way gives: per thread count, the median round trip
/// and the process's CPU time per request (us).
struct PathFigures {
    double median[kPathCases]{};
    double cpu[kPathCases]{};
};

/// One round in this process: prints the figures of PathFigures, 1 thread then 16.
int pathRound()
{
    char root[] = "/tmp/kiv-bench-XXXXXX";
    if (!::mkdtemp(root)) return 1;
    ::setenv("KIV_ROOT", root, 1);
    ::setenv("HOME", root, 1);
    int rc = 1;
    {
        VekDirectorySatellite directory;
        EchoSatellite target;
        CallerSatellite caller;
        if (directory.start() == 0 && target.Connect(L"127.0.0.1", L"Echo") == 0 &&
            caller.Connect(L"127.0.0.1", L"Caller") == 0) {
            echoMedian(caller, 1, 500); // warm: look-up cached, threads made
            for (int k = 0; k < kPathCases; ++k) {
                const double cpu0 = processCpuSeconds();
                const double median = echoMedian(caller, kPathThreads[k], kPathCount[k], kPathElements[k]);
                const double cpu1 = processCpuSeconds();
                std::printf("%.3f %.3f ", median, (cpu1 - cpu0) * 1e6 / (kPathThreads[k] * kPathCount[k]));
            }
            std::printf("\n");
            rc = 0;
        }
        caller.Disconnect();
        target.Disconnect();
        directory.stop();
    }
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
    return rc;
}

/// The figures of one round run by a program of its own with direct calls on or off.
bool runPathRound(const char* self, bool direct, PathFigures& out)
{
    ::setenv(kPathRoundVariable, "1", 1);
    ::setenv("KIV_VEK_DIRECT", direct ? "1" : "0", 1);
    const std::string command = std::string("'") + self + "'";
    std::FILE* child = ::popen(command.c_str(), "r");
    ::unsetenv(kPathRoundVariable);
    ::unsetenv("KIV_VEK_DIRECT");
    if (!child) return false;
    bool read = true;
    for (int k = 0; k < kPathCases; ++k) read = read && std::fscanf(child, "%lf %lf", &out.median[k], &out.cpu[k]) == 2;
    return ::pclose(child) == 0 && read;
}

void comparePaths(const char* self)
{
    // Per thread count: ratios of the median round trip, then of the CPU per request.
    std::vector<double> latency[kPathCases], cpu[kPathCases];
    std::vector<PathFigures> direct, socket;
    for (int r = 0; r < kPathRounds; ++r) {
        PathFigures d, s;
        // Each round starts with the other way, so neither always runs on a warmer machine.
        const bool directFirst = r % 2 == 0;
        const bool ok = directFirst ? runPathRound(self, true, d) && runPathRound(self, false, s)
                                    : runPathRound(self, false, s) && runPathRound(self, true, d);
        if (!ok || std::any_of(s.median, s.median + kPathCases, [](double v) { return v <= 0; }) ||
            std::any_of(s.cpu, s.cpu + kPathCases, [](double v) { return v <= 0; })) {
            std::printf("direct against socket: round %d failed\n", r + 1);
            return;
        }
        direct.push_back(d);
        socket.push_back(s);
        for (int k = 0; k < kPathCases; ++k) {
            latency[k].push_back(d.median[k] / s.median[k]);
            cpu[k].push_back(d.cpu[k] / s.cpu[k]);
        }
    }
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    std::printf("\ndirect against socket, %d interleaved rounds: medians of the rounds, and of the per-round ratios "
                "direct/socket with their range\n",
                kPathRounds);
    std::printf("%-8s %-8s %-20s %10s %10s %8s %12s\n", "threads", "payload", "figure", "socket", "direct", "ratio", "range");
    for (int k = 0; k < kPathCases; ++k) {
        std::vector<double> sm, dm, sc, dc;
        for (const auto& f : socket) {
            sm.push_back(f.median[k]);
            sc.push_back(f.cpu[k]);
        }
        for (const auto& f : direct) {
            dm.push_back(f.median[k]);
            dc.push_back(f.cpu[k]);
        }
        const auto lr = std::minmax_element(latency[k].begin(), latency[k].end());
        const auto cr = std::minmax_element(cpu[k].begin(), cpu[k].end());
        const std::string payload = std::to_string(kPathElements[k]) + " KiB";
        std::printf("%-8d %-8s %-20s %8.1fus %8.1fus %7.2fx %5.2f-%.2f\n", kPathThreads[k], payload.c_str(),
                    "median round trip", median(sm), median(dm), median(latency[k]), *lr.first, *lr.second);
        std::printf("%-8d %-8s %-20s %8.1fus %8.1fus %7.2fx %5.2f-%.2f\n", kPathThreads[k], payload.c_str(),
                    "CPU per request", median(sc), median(dc), median(cpu[k]), *cr.first, *cr.second);
    }
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    kiv::bench::reExecInNamespace(argc, argv);
    if (std::getenv(kPathRoundVariable)) return pathRound();
    {
        char self[4096] = {};
        const long n = ::readlink("/proc/self/exe", self, sizeof self - 1);
        comparePaths(n > 0 ? self : argv[0]);
    }
    char root[] = "/tmp/kiv-bench-XXXXXX";
    if (!::mkdtemp(root)) return 1;
    ::setenv("KIV_ROOT", root, 1);
    ::setenv("HOME", root, 1);

    VekDirectorySatellite directory;
    if (directory.start() != 0) return 1;
    EchoSatellite target;
    CallerSatellite caller;
    if (target.Connect(L"127.0.0.1", L"Echo") != 0 || caller.Connect(L"127.0.0.1", L"Caller") != 0) return 1;
    g_caller = &caller;
    startRawServer();

    benchmark::Initialize(&argc, argv);
    for (int threads : {1, 16}) {
        // The raw run and the bus run of each thread count follow each other in the same process.
        benchmark::RegisterBenchmark("RawPingPong", RawPingPong)->Iterations(kRequestsPerThread)->Threads(threads)->UseRealTime();
        benchmark::RegisterBenchmark("BusEcho", BusEcho)->Iterations(kRequestsPerThread)->Threads(threads)->UseRealTime();
    }
    benchmark::RunSpecifiedBenchmarks();
    std::printf("\n%-8s %12s %12s %12s %12s %8s\n", "threads", "raw median", "raw p99", "bus median", "bus p99", "ratio");
    for (int threads : {1, 16}) {
        const auto raw = medianAndP99("raw", threads);
        const auto bus = medianAndP99("bus", threads);
        std::printf("%-8d %10.1fus %10.1fus %10.1fus %10.1fus %7.2fx\n", threads, raw.first, raw.second, bus.first, bus.second,
                    raw.first > 0 ? bus.first / raw.first : 0.0);
    }
    const uint16_t rawBurstPort = startRawBurstServer();
    const double rawBurst = medianBurst(rawBurstPort);
    // A satellite without other clients: the caller's kept connection would
    // take one of the 200.
    EchoSatellite burstTarget;
    int burstId = 0;
    if (burstTarget.Connect(L"127.0.0.1", L"BurstEcho") != 0 || burstTarget.GetSatelliteId(&burstId) != 0) return 1;
    for (int i = 0; i < 4; ++i) kBurstPing[2 + i] = static_cast<unsigned char>(static_cast<uint32_t>(burstId) >> (24 - 8 * i));
    const double busBurst = medianBurst(static_cast<uint16_t>(burstTarget.getSatellitePort()));
    burstTarget.Disconnect();
    std::printf("\n%-8s %12s %12s %8s\n", "burst", "raw", "bus", "ratio");
    if (rawBurst < 0 || busBurst < 0)
        std::printf("%-8d a burst was refused or went unanswered (%s): %s\n", kBurstClients, rawBurst < 0 ? "raw" : "bus",
                    g_burstFailure.c_str());
    else
        std::printf("%-8d %10.1fms %10.1fms %7.2fx\n", kBurstClients, rawBurst, busBurst,
                    rawBurst > 0 ? busBurst / rawBurst : 0.0);
    caller.Disconnect();
    target.Disconnect();
    directory.stop();
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
    return 0;
}
