// The front of the stream-reuse script: on the bus of a private network
// namespace, with a stand-in streaming service "KivStreamer" that counts its
// StartStreamFromId requests, it registers one profile with medium "1" as
// token "E0", listens on 127.0.0.1 (a free port) and answers each HTTP GET:
// a stream URL /KEY/PROFILE/TOKEN/name.ext starts or reuses the stream
// through StreamConnection ("200" with the encoder port) and "/starts" gives
// the requests the streaming service saw. Prints "PORT KEY PROFILE" once
// listening; ends after lifetime seconds (argument 2) or on a stop. An
// argument 3 replaces the manager's reuse window (seconds).
#include "kiv/streamerproxy/CVekCtl.h"
#include "kiv/streamerproxy/ProfileInfo.h"
#include "kiv/streamerproxy/StreamConnection.h"
#include "kiv/streamerproxy/StreamProxyManager.h"

#include "InProcessDirectory.h"
#include "ProfileTestSupport.h"
#include "StubServices.h"

#include "kiv/platform/Text.h"

#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

using namespace kiv::streamerproxy;

namespace {

void answer(int client, const std::string& status, const std::string& body)
{
    const std::string reply = "HTTP/1.0 " + status + "\r\nContent-Type: text/plain\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
}

// The request's path; empty unless a whole GET request line came.
std::string readPath(int client)
{
    std::string request;
    char buffer[2048];
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 16384) {
        pollfd ready{client, POLLIN, 0};
        if (poll(&ready, 1, 10000) <= 0)
            return std::string();
        const ssize_t got = recv(client, buffer, sizeof buffer, 0);
        if (got <= 0)
            return std::string();
        request.append(buffer, static_cast<std::size_t>(got));
    }
    if (request.compare(0, 4, "GET ") != 0)
        return std::string();
    const std::size_t end = request.find(' ', 4);
    return end == std::string::npos ? std::string() : request.substr(4, end - 4);
}

// "/KEY/PROFILE/TOKEN/..." into its three first segments.
bool splitUrl(const std::string& path, std::string parts[3])
{
    std::size_t at = 1;
    for (int i = 0; i < 3; ++i) {
        const std::size_t slash = path.find('/', at);
        if (path.empty() || path[0] != '/' || slash == std::string::npos || slash == at)
            return false;
        parts[i] = path.substr(at, slash - at);
        at = slash + 1;
    }
    return true;
}

void startedOn(VARIANT& out)
{
    VariantClear(&out);
    VUtil::CreateArray(out, VT_VARIANT, 9);
    VUtil::PutElement_wstring(out, 0, L"127.0.0.1");
    VUtil::PutElement_long(out, 1, 31000);
    VUtil::PutElement_long(out, 3, 0);
    VUtil::PutElement_long(out, 4, 1);
    HeldVariant spec;
    VUtil::CreateArray(spec.v, VT_VARIANT, 0);
    VUtil::PutElement_VARIANT(out, 8, spec.v);
}

} // namespace

int main(int argc, char** argv)
{
    std::signal(SIGPIPE, SIG_IGN);
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s VekDirectory.so lifetime-seconds [reuse-seconds]\n", argv[0]);
        return 2;
    }
    InProcessDirectory& directory = InProcessDirectory::get(argv[1]);
    if (!directory.error.empty() || directory.initialize(0) != 0) {
        std::fprintf(stderr, "no bus directory: %s\n", directory.error.c_str());
        return 1;
    }
    StubServices streamer{{L"StartStreamFromId", L"StopStreams"}};
    streamer.reply(L"StartStreamFromId", 0, startedOn);
    CVekCtl proxy;
    if (streamer.Connect(L"127.0.0.1", L"KivStreamer") != 0 || proxy.Connect(L"127.0.0.1", CVekCtl::kSatelliteName) != 0) {
        std::fprintf(stderr, "the satellites could not join the bus\n");
        return 1;
    }
    StreamProxyManager* manager = StreamProxyManager::getInstance(&proxy);
    manager->cpuLoad = [] { return 0; };
    if (argc > 3)
        manager->reuseSeconds = std::atoi(argv[3]);

    HeldVariant list;
    makeProfile(list.v, {{L"bitrate", L"800000"}, {L"videoTransport", L"http"}});
    SessionRegistration registration;
    registration.sessionKey = L"SCRIPTKEY";
    registration.user = L"ann";
    registration.profile = &list.v;
    const std::shared_ptr<ProfileInfo> session = ProfileInfo::registerProfileInfo(registration);
    session->setEntries({StreamEntry{L"1", L"E0", false, L"/m/a.avi", 800, 0}});

    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 16) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        std::perror("listen");
        return 1;
    }
    std::printf("%d SCRIPTKEY %d\n", ntohs(address.sin_port), static_cast<int>(session->profileId()));
    std::fflush(stdout);

    const time_t until = time(nullptr) + std::atol(argv[2]);
    while (time(nullptr) < until) {
        pollfd ready{listener, POLLIN, 0};
        if (poll(&ready, 1, 500) <= 0)
            continue;
        const int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        const std::string path = readPath(client);
        std::string parts[3];
        if (path == "/starts") {
            answer(client, "200 OK", std::to_string(streamer.calls(L"StartStreamFromId")) + "\n");
        } else if (path == "/stop") {
            answer(client, "200 OK", "stopping\n");
            close(client);
            break;
        } else if (!splitUrl(path, parts)) {
            answer(client, "400 Bad Request", "bad request\n");
        } else {
            const std::shared_ptr<ProfileInfo> profile = ProfileInfo::findProfileInfoById(std::atoi(parts[1].c_str()));
            const std::wstring token = kiv::platform::utf8ToWide(parts[2]);
            const std::wstring medium = profile ? profile->mediumOfToken(token) : std::wstring();
            if (!profile || medium.empty() || kiv::platform::utf8ToWide(parts[0]) != profile->sessionKey()) {
                answer(client, "404 Not Found", "no such stream\n");
            } else {
                auto connection = std::make_shared<StreamConnection>(*manager, profile, medium, token);
                if (connection->ReuseOrStartStream([](bool) { return true; }))
                    answer(client, "200 OK", std::to_string(connection->params().encoderPort) + "\n");
                else
                    answer(client, "503 Service Unavailable", "not started\n");
            }
        }
        close(client);
    }
    close(listener);
    StreamProxyManager::destroyInstance();
    proxy.Disconnect();
    streamer.Disconnect();
    directory.close(0);
    return 0;
}
