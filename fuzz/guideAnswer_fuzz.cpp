// The guide grabber's readers of outside bytes: the web API's token answer,
// gzip and raw deflate bodies, the channel configuration, the programme
// block of a day file, escaping and the time texts of an answer.
#include "kiv/guide/CTitanGrabber.h"
#include "kiv/guide/GuideFiles.h"

#include "kiv/foundation/CWin32HttpRequest.h"
#include "kiv/platform/Text.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    std::string token, out;
    int restricted = 0;
    std::wstring error;
    (void)kiv::guide::parseTokenAnswer(bytes, token, restricted, error);
    (void)CWin32HttpRequest::gunzip(bytes, out);
    (void)CWin32HttpRequest::inflateRaw(bytes, out);
    (void)kiv::guide::parseChannelConfig(kiv::platform::utf8ToWide(bytes));
    (void)kiv::guide::programmeBlock(bytes);
    const std::string escaped = kiv::guide::xmlEscape(bytes);
    (void)kiv::guide::xmlUnescape(escaped);
    std::time_t base = 0;
    if (kiv::guide::parseBaseTime(bytes, base) && size > 19)
        (void)kiv::guide::timeText(base, bytes.substr(19, 12));
    return 0;
}
