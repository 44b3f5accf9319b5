// Download throughput of a 5 MB registered file from the RTSP server's HTTP
// session, against python3's http.server serving the same file on loopback
// in the same run (the baseline). Runs in a network namespace of its own.

#include "NetnsReExec.h"
#include "kiv/platform/Text.h"
#include "kiv/rtsp/CServer.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr std::size_t kFileBytes = 5 * 1024 * 1024;
constexpr int kKivPort = 23954;
constexpr int kPythonPort = 23980;
std::string g_folder;
double g_kiv = 0, g_python = 0;

/// Downloads /clip.bin (GET, Connection: close); the body bytes received.
std::size_t download(int port)
{
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(s);
        return 0;
    }
    const std::string ask = "GET /clip.bin HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    ::send(s, ask.data(), ask.size(), MSG_NOSIGNAL);
    std::string head;
    std::size_t total = 0;
    char buffer[65536];
    for (;;) {
        pollfd in{s, POLLIN, 0};
        if (::poll(&in, 1, 10000) <= 0)
            break;
        const ssize_t n = ::recv(s, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        total += static_cast<std::size_t>(n);
        if (head.size() < 4096)
            head.append(buffer, static_cast<std::size_t>(std::min<ssize_t>(n, 4096)));
        const std::size_t end = head.find("\r\n\r\n");
        if (end != std::string::npos && total >= end + 4 + kFileBytes)
            break;
    }
    ::close(s);
    const std::size_t end = head.find("\r\n\r\n");
    return end == std::string::npos ? 0 : total - end - 4;
}

void run(benchmark::State& state, int port, double* rate)
{
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::size_t got = download(port);
        if (got != kFileBytes) {
            state.SkipWithError("short download");
            return;
        }
        bytes += got;
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    *rate = static_cast<double>(bytes);
}

void BM_KivHttp(benchmark::State& state)
{
    const auto begin = std::chrono::steady_clock::now();
    run(state, kKivPort, &g_kiv);
    g_kiv /= std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
}
void BM_PythonHttp(benchmark::State& state)
{
    const auto begin = std::chrono::steady_clock::now();
    run(state, kPythonPort, &g_python);
    g_python /= std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
}

} // namespace

BENCHMARK(BM_KivHttp)->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PythonHttp)->Iterations(10)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    kiv::bench::reExecInNamespace(argc, argv);
    char folder[] = "/tmp/kiv-http-bench-XXXXXX";
    if (!::mkdtemp(folder))
        return 1;
    g_folder = folder;
    const std::string file = g_folder + "/clip.bin";
    {
        std::FILE* f = std::fopen(file.c_str(), "wb");
        std::string block(kFileBytes, '\0');
        for (std::size_t i = 0; i < block.size(); ++i)
            block[i] = static_cast<char>(i * 131);
        std::fwrite(block.data(), 1, block.size(), f);
        std::fclose(f);
    }
    CServer server;
    if (server.Initialize(kKivPort, 33001, 1) != 0)
        return 1;
    std::thread loop([&] { server.Run(); });
    server.RegisterDirectFileStream(L"clip.bin", kiv::platform::utf8ToWide(file), L"application/octet-stream");
    const pid_t python = ::fork();
    if (python == 0) {
        const std::string port = std::to_string(kPythonPort);
        ::freopen("/dev/null", "w", stderr);
        ::execlp("python3", "python3", "-m", "http.server", port.c_str(), "--bind", "127.0.0.1", "--directory",
                 folder, static_cast<char*>(nullptr));
        std::_Exit(127);
    }
    for (int i = 0; i < 100 && download(kPythonPort) != kFileBytes; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_kiv > 0 && g_python > 0)
        std::printf("throughput %.1f MB/s, python3 http.server (baseline) %.1f MB/s, ratio %.3f\n", g_kiv / 1e6,
                    g_python / 1e6, g_kiv / g_python);
    ::kill(python, SIGTERM);
    ::waitpid(python, nullptr, 0);
    server.Stop();
    loop.join();
    ::unlink(file.c_str());
    ::rmdir(folder);
    return 0;
}
