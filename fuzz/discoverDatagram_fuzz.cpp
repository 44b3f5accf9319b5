// Fuzz target for the discovery datagrams: every input is one received
// datagram, handed to a client without socket exactly as the discovery thread
// hands what it receives, so that the parse and the table updates behind it
// (directories, user index, listener and bus calls) see arbitrary bytes.
//
// The first byte picks the sender (loopback, a second loopback host, a
// foreign host) and may let the clock run past the expiry; the rest is the
// datagram.

#include "kiv/vek/VekDiscoverClient.h"

#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

uint32_t g_tick = 1;
uint32_t fuzzTick() { return g_tick; }

// Touches every name it is given and asks for the directory's host, as a
// real listener may.
class TouchingListener : public IVekDiscoverListener {
public:
    VekDiscoverClient* client{nullptr};
    int OnVekDirectoryUp(const char* id, const char** users, unsigned count) override { return touch(id, users, count); }
    int OnVekDirectoryDown(const char* id, const char** users, unsigned count, bool) override
    {
        return touch(id, users, count);
    }
    int OnAddUser(const char* id, const char** users, unsigned count) override { return touch(id, users, count); }
    int OnRemoveUser(const char* id, const char** users, unsigned count) override { return touch(id, users, count); }

private:
    int touch(const char* id, const char** users, unsigned count)
    {
        size_t n = std::strlen(id);
        for (unsigned i = 0; i < count; ++i)
            n += std::strlen(users[i]);
        return static_cast<int>(n + client->getHostname(id).size());
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static TouchingListener listener;
    static boost::shared_ptr<VekDiscoverClient> client;
    static unsigned runs = 0;
    if (!client || ++runs % 5000 == 0) {
        // A fresh table now and then keeps memory bounded.
        if (client)
            client->removeListener(&listener);
        VekDiscoverClient::setTickSource(&fuzzTick);
        client = VekDiscoverClient::createOffline();
        listener.client = client.get();
        client->addListener(&listener);
    }
    if (size == 0)
        return 0;
    static const uint32_t senders[] = {inet_addr("127.0.0.1"), inet_addr("127.0.0.2"), inet_addr("10.0.0.5")};
    const uint8_t control = data[0];
    g_tick += (control & 0x80) ? VekDiscoverClient::kExpiryMs + 1 : 10;
    client->handleDatagram(reinterpret_cast<const char*>(data + 1), size - 1, senders[control % 3]);
    if (control & 0x40)
        client->expireDirectories();
    client->getHostname("D1");
    return 0;
}
