// Relay throughput: the same HTTP stream fetched from an engine on 127.0.0.1
// directly and through a direct relay, in one run, with the ratio of the two
// rates printed at the end. Usage: Relay_bench [megabytes] [rounds].

#include "LoopbackRelay.h"

#include "kiv/streamerproxy/ProfileInfo.h"
#include "kiv/streamerproxy/StreamProxyManager.h"
#include "kiv/streamerproxy/StreamServerLink.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace kiv::streamerproxy;
using namespace kiv::streamerproxy::test;

namespace {

int connectLoopback(uint16_t port)
{
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return ::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 ? s : -1;
}

/// Sends request on socket and reads until the other side closes: bytes read.
std::size_t fetch(int socket, const std::string& request)
{
    ::send(socket, request.data(), request.size(), MSG_NOSIGNAL);
    std::vector<char> chunk(65536);
    std::size_t total = 0;
    for (long got; (got = ::recv(socket, chunk.data(), chunk.size(), 0)) > 0;)
        total += static_cast<std::size_t>(got);
    ::close(socket);
    return total;
}

double seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

} // namespace

int main(int argc, char** argv)
{
    const std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 64;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    StreamProxyManager* manager = StreamProxyManager::getInstance(nullptr);
    manager->setPower(std::make_shared<QuietPower>());
    manager->link().registerSessionUser(L"bench", L"BENCHKEY", L"", false);
    SessionRegistration registration;
    registration.sessionKey = L"BENCHKEY";
    auto profile = ProfileInfo::registerProfileInfo(registration);
    profile->setEntries({{L"m1", L"E0", false, L"bench", 700, 60000}});

    // The engine: every connection gets the same answer, then the close.
    const std::string body(megabytes << 20, 'k');
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    uint16_t enginePort = 0;
    const int engine = listenLoopback(enginePort);
    std::atomic<bool> stop{false};
    std::thread engineThread([&] {
        while (!stop) {
            const int client = ::accept(engine, nullptr, nullptr);
            if (client < 0)
                break;
            char request[4096];
            ::recv(client, request, sizeof request, 0);
            ::send(client, head.data(), head.size(), MSG_NOSIGNAL);
            ::send(client, body.data(), body.size(), MSG_NOSIGNAL);
            ::close(client);
        }
    });

    const std::string request =
        "GET /BENCHKEY/" + std::to_string(profile->profileId()) + "/E0/x.mp3 HTTP/1.1\r\nHost: bench\r\n\r\n";
    uint16_t relayPort = 0;
    const int relayListener = listenLoopback(relayPort);
    double directSeconds = 0;
    double relaySeconds = 0;
    std::size_t directBytes = 0;
    std::size_t relayBytes = 0;
    for (int round = 0; round < rounds; ++round) {
        auto start = std::chrono::steady_clock::now();
        directBytes += fetch(connectLoopback(enginePort), request);
        directSeconds += seconds(start);

        start = std::chrono::steady_clock::now();
        const int player = connectLoopback(relayPort);
        const int accepted = ::accept(relayListener, nullptr, nullptr);
        auto relay = std::make_unique<FixedEngineRelay>(accepted, manager, enginePort);
        std::thread connection([&relay] { relay->RunConnection(); });
        relayBytes += fetch(player, request);
        relaySeconds += seconds(start);
        connection.join();
        relay.reset();
    }
    stop = true;
    ::shutdown(engine, SHUT_RDWR);
    ::close(engine);
    engineThread.join();
    ::close(relayListener);

    const double directRate = static_cast<double>(directBytes) / directSeconds / 1e6;
    const double relayRate = static_cast<double>(relayBytes) / relaySeconds / 1e6;
    std::printf("direct from the engine: %.1f MB/s (%zu bytes)\n", directRate, directBytes);
    std::printf("through the relay:      %.1f MB/s (%zu bytes)\n", relayRate, relayBytes);
    std::printf("relay / direct ratio:   %.3f\n", relayRate / directRate);
    StreamProxyManager::destroyInstance();
    return relayBytes == directBytes ? 0 : 1;
}
