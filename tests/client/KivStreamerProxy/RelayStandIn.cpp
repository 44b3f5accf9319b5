// A direct relay on 127.0.0.1 in front of a stand-in engine, for the relay
// script: the engine serves one file (with byte ranges) to every request, the
// relay takes players on its own port. Prints "RELAYPORT ENGINEPORT
// PROFILEID" and then reads commands from standard input until it closes:
// "pending" / "clear" set or clear the awaited port check (each answered "ok").
// Usage: relay_standin FILE ACCOUNT SESSIONKEY

#include "LoopbackRelay.h"

#include "kiv/streamerproxy/ProfileInfo.h"
#include "kiv/streamerproxy/StreamProxyManager.h"
#include "kiv/streamerproxy/StreamServerLink.h"

#include "kiv/platform/Text.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace kiv::streamerproxy;
using namespace kiv::streamerproxy::test;

namespace {

/// One engine answer: the whole file, or the range the request asks for.
void serveFile(int client, const std::string& file)
{
    // Like the RTSP server, a connection whose request does not come in time
    // (the relay's connection made ahead for a next player) is closed.
    timeval wait{2, 0};
    ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    std::string head;
    char chunk[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
        const long got = ::recv(client, chunk, sizeof chunk, 0);
        if (got <= 0)
            break;
        head.append(chunk, static_cast<std::size_t>(got));
    }
    if (head.find("\r\n\r\n") == std::string::npos) {
        ::close(client);
        return;
    }
    std::size_t first = 0;
    std::size_t last = file.empty() ? 0 : file.size() - 1;
    bool range = false;
    const std::size_t at = head.find("Range: bytes=");
    if (at != std::string::npos) {
        char* stop = nullptr;
        first = std::strtoul(head.c_str() + at + 13, &stop, 10);
        if (stop != nullptr && *stop == '-' && std::isdigit(static_cast<unsigned char>(stop[1])))
            last = std::min<std::size_t>(last, std::strtoul(stop + 1, nullptr, 10));
        range = first <= last && first < file.size();
    }
    std::string answer;
    if (range) {
        answer = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + std::to_string(first) + "-" +
                 std::to_string(last) + "/" + std::to_string(file.size()) + "\r\n";
    } else {
        answer = "HTTP/1.1 200 OK\r\n";
        first = 0;
        last = file.size() - 1;
    }
    answer += "Content-Type: audio/mpeg\r\nContent-Length: " + std::to_string(last - first + 1) + "\r\n\r\n";
    ::send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
    ::send(client, file.data() + first, last - first + 1, MSG_NOSIGNAL);
    ::close(client);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: relay_standin FILE ACCOUNT SESSIONKEY\n");
        return 2;
    }
    std::ifstream input(argv[1], std::ios::binary);
    const std::string file((std::istreambuf_iterator<char>(input)), std::istreambuf_iterator<char>());
    StreamProxyManager* manager = StreamProxyManager::getInstance(nullptr);
    manager->setPower(std::make_shared<QuietPower>());
    manager->login(-1, argv[2], "unused"); // records the account's user name only
    const std::wstring key = kiv::platform::utf8ToWide(argv[3]);
    manager->link().registerSessionUser(L"owner", key, L"", false);
    SessionRegistration registration;
    registration.sessionKey = key;
    auto profile = ProfileInfo::registerProfileInfo(registration);
    profile->setEntries({{L"m1", L"C1", true, L"file", 128, 60000}, {L"m1", L"E0", true, L"file", 128, 60000}});

    std::atomic<bool> stop{false};
    uint16_t enginePort = 0;
    uint16_t relayPort = 0;
    const int engine = listenLoopback(enginePort);
    const int relays = listenLoopback(relayPort);
    std::mutex lock;
    std::vector<std::thread> threads;
    std::vector<std::shared_ptr<FixedEngineRelay>> made;
    auto acceptLoop = [&](int listener, bool isEngine) {
        while (!stop) {
            pollfd entry{listener, POLLIN, 0};
            if (::poll(&entry, 1, 100) <= 0)
                continue;
            const int client = ::accept(listener, nullptr, nullptr);
            if (client < 0)
                continue;
            std::lock_guard<std::mutex> guard(lock);
            if (isEngine) {
                threads.emplace_back(serveFile, client, std::cref(file));
            } else {
                auto relay = std::make_shared<FixedEngineRelay>(client, manager, enginePort);
                made.push_back(relay);
                threads.emplace_back([relay] { relay->RunConnection(); });
            }
        }
    };
    std::thread engineThread(acceptLoop, engine, true);
    std::thread relayThread(acceptLoop, relays, false);
    // Media sent from disk ("C" tokens) come from the RTSP server's port: the engine here.
    manager->localRtspServerPort = enginePort;
    std::printf("%d %d %d\n", relayPort, enginePort, static_cast<int>(profile->profileId()));
    std::fflush(stdout);
    for (std::string command; std::getline(std::cin, command);) {
        manager->link().portCheckPending = command == "pending";
        std::printf("ok\n");
        std::fflush(stdout);
    }
    stop = true;
    engineThread.join();
    relayThread.join();
    for (std::thread& thread : threads)
        thread.join();
    made.clear();
    ::close(engine);
    ::close(relays);
    StreamProxyManager::destroyInstance();
    return 0;
}
