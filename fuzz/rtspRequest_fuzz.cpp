// The RTSP/HTTP request parser on arbitrary bytes: every method (the first
// byte picks one to put in front, so that each header parser is reached),
// header canonicalisation, transports, ranges and the body copy.
#include "kiv/rtsp/CRTSPReq.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    static const char* const kPrefixes[] = {"",        "OPTIONS ", "DESCRIBE ",      "PLAY ",          "PAUSE ",
                                            "SETUP ",  "TEARDOWN ", "GET_PARAMETER ", "SET_PARAMETER ", "GET ",
                                            "POST ",   "HEAD "};
    if (size == 0 || size > 70000)
        return 0;
    std::string text = kPrefixes[data[0] % (sizeof kPrefixes / sizeof kPrefixes[0])];
    text.append(reinterpret_cast<const char*>(data + 1), size - 1);
    CRTSPReq request(0, INVALID_SOCKET);
    request.Parse(text.data(), static_cast<int>(text.size()));
    request.SetBody(text.data(), static_cast<int>(text.size()));
    // Every text field stays terminated within its capacity.
    volatile std::size_t sum = std::string(request.url()).size() + std::string(request.urlPath()).size() +
                               std::string(request.sessionId()).size() + std::string(request.sessionCookie()).size() +
                               std::string(request.transportText()).size() + std::string(request.userAgent()).size();
    (void)sum;
    return 0;
}
