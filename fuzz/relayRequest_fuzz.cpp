// The relay's parsers on arbitrary bytes, in buffers of the relay's own
// capacity: the first byte chooses the HTTP request parser (before or after
// the stream started), the RTSP request or answer rewriter, or the tunnelled
// body; the rest is the data. A registered session makes the checks pass for
// the URLs of the seeds. Nothing may overrun, crash or leak.

#include "kiv/streamerproxy/ProfileInfo.h"
#include "kiv/streamerproxy/StreamProxy.h"
#include "kiv/streamerproxy/StreamProxyManager.h"
#include "kiv/streamerproxy/StreamServerLink.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

using namespace kiv::streamerproxy;

namespace {

class FuzzProxy : public StreamProxy {
public:
    explicit FuzzProxy(StreamProxyManager* manager) : StreamProxy(manager, true) { m_refusePauseMs = 0; }
    ~FuzzProxy() override { JoinThreads(); }
    bool SendToClient(int) override { return true; }
    int LaunchStream() override
    {
        m_streamId = 1234567;
        m_started = true;
        return 0;
    }
    void run(uint8_t mode, const uint8_t* data, size_t size)
    {
        const int length = static_cast<int>(std::min(size, static_cast<size_t>(kBufferCapacity - 1)));
        char* buffer = (mode & 4) ? m_answerBuffer.data() : m_requestBuffer.data();
        std::memcpy(buffer, data, static_cast<size_t>(length));
        buffer[length] = '\0';
        int& used = (mode & 4) ? m_answerLength : m_requestLength;
        used = length;
        m_started = (mode & 1) != 0;
        m_localUdpPorts[0] = 10000;
        switch (mode & 6) {
        case 0:
            if (ParseHttpRequest(buffer, used, (mode & 8) != 0))
                RewriteTunnelledRtsp();
            break;
        case 2:
            RewriteRtspMessages(buffer, used, m_requestCapacity, true);
            break;
        default:
            m_clientUdpPorts[0] = 5000;
            RewriteRtspMessages(buffer, used, m_answerCapacity, false);
            FixAsfHeader();
            break;
        }
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static std::shared_ptr<ProfileInfo> profile = [] {
        SessionRegistration registration;
        registration.sessionKey = L"FUZZKEY";
        auto made = ProfileInfo::registerProfileInfo(registration);
        made->setEntries({{L"m1", L"C1", false, L"one", 700, 60000}});
        made->setDeviceValue(L"videocodec", L"wmv");
        return made;
    }();
    static StreamProxyManager* manager = [] {
        StreamProxyManager* made = StreamProxyManager::getInstance(nullptr);
        made->link().registerSessionUser(L"owner", L"FUZZKEY", L"", false);
        return made;
    }();
    if (size < 1)
        return 0;
    FuzzProxy proxy(manager);
    proxy.run(data[0], data + 1, size - 1);
    return 0;
}
