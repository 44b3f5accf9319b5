// The medium description's URL steps, metadata keys and stream parameters on
// arbitrary bytes, with the redaction of log addresses and the MIME type
// rules. Inputs that would send a HEAD request (an http or https scheme) are
// left out: the fuzzer must not reach the network.
#include "kiv/foundation/RedactUrl.h"
#include "kiv/streamer/MediumDescriptionInternal.h"
#include "kiv/streamer/MimeTypes.h"
#include "kiv/streamer/StreamDescriptionInternal.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace {

bool asksTheNetwork(std::string url)
{
    // Each pass through the URL steps drops one "file://", and a copy runs
    // them again: every leading one counts.
    while (url.rfind("file://", 0) == 0)
        url.erase(0, 7);
    if (url.rfind("bytestream://", 0) == 0)
        return false;
    const std::size_t scheme = url.find("://");
    if (scheme == std::string::npos)
        return false;
    const std::string name = url.substr(0, scheme);
    return name == "http" || name == "https";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    (void)redactUrl(bytes);
    (void)kiv::streamer::extensionFromMimeType(bytes);
    const std::string text = bytes.substr(0, bytes.find('\0'));
    if (asksTheNetwork(text))
        return 0;

    kiv::streamer::MediumDescriptionInternal medium(text.c_str());
    medium.setMetadata(text.c_str(), text.c_str());
    (void)medium.getValue(text.c_str());
    medium.removeMetadataW(medium.getUrlW());
    (void)medium.matchCapabilities({L"*"}, {L"flv"});
    const kiv::streamer::MediumDescriptionInternal copy(static_cast<const kiv::streamer::MediumDescription*>(&medium));
    (void)copy.metadata().size();

    kiv::streamer::OutputStreamDescriptionInternal output;
    output.setParameter(text.c_str(), text.c_str());
    output.setStreamText(text.c_str());
    output.getVideoDescription()->setCodec(text.c_str());
    output.copyTo(&output);
    std::unique_ptr<kiv::streamer::RequestedStreamDescriptionInternal> requested(output.clone());
    std::unique_ptr<kiv::streamer::OutputStreamDescription> back(requested->toOutputStreamDescription());
    (void)back->getParameter(text.c_str());
    return 0;
}
