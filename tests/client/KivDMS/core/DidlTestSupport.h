#pragma once
// What the DIDL-Lite and Browse tests share: a content directory with a real
// image folder, whose stream answers are set by the test instead of the bus,
// and the checks that a text is well-formed XML.

#include "kiv/dms/UpnpContentDirectory.h"
#include "kiv/dms/UpnpWebImage.h"

#include "TempRoot.h"
#include "TestImageSource.h"

#include <boost/make_shared.hpp>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace didltest {

/// Answers getStreamUrls from a callback; by default every id gets
/// "http://s/<id>.mp3" at 128 kbit/s. Counts the bus requests it stands for.
class Directory : public UpnpContentDirectory {
public:
    using Streams = std::map<std::wstring, StreamInfo>;
    Directory()
    {
        setImages(images);
        answer = [](const std::vector<std::wstring>& ids) {
            Streams streams;
            for (const auto& id : ids) streams[id] = StreamInfo{L"http://s/" + id + L".mp3", 128};
            return streams;
        };
    }
    Streams getStreamUrls(const std::vector<std::wstring>& ids, const boost::shared_ptr<DeviceInfo>&,
                          const std::vector<std::wstring>& mediaTypes, const std::vector<StreamFacts>& facts) override
    {
        ++requests;
        lastIds = ids;
        lastTypes = mediaTypes;
        lastFacts = facts;
        return answer(ids);
    }

    boost::shared_ptr<TestImageSource> source = boost::make_shared<TestImageSource>();
    boost::shared_ptr<UpnpWebImage> images = boost::make_shared<UpnpWebImage>("/images/", source);
    std::function<Streams(const std::vector<std::wstring>&)> answer;
    int requests{0};
    std::vector<std::wstring> lastIds, lastTypes;
    std::vector<StreamFacts> lastFacts;
};

/// The image URL the folder builds, spelled out independently.
inline std::string imageUrl(const UpnpWebImage& images, const std::string& source, int w, int h, bool t)
{
    const bool remote = source.find("://") != std::string::npos;
    char key[16];
    std::snprintf(key, sizeof key, "%x", UpnpWebImage::urlKey(source));
    return images.getUrl() + "w/" + std::to_string(w) + "/h/" + std::to_string(h) + "/t/" + (t ? "true" : "false") +
           "/u/" + (remote ? "true/" + std::string(key) : "false/" + UpnpWebImage::percentEncode(source)) + ".jpg";
}

/// Whether xmllint accepts the text; its complaint in error.
inline bool wellFormed(const std::string& text, std::string& error)
{
    char path[] = "/tmp/kiv-didl-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) {
        error = "no temporary file";
        return false;
    }
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    const std::string command = "xmllint --noout '" + std::string(path) + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        error = "xmllint did not start";
        return false;
    }
    char buffer[512];
    error.clear();
    while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) error.append(buffer, n);
    const bool accepted = pclose(pipe) == 0 && written;
    ::unlink(path);
    return accepted;
}

/// A DIDL-Lite document around elements, with the namespaces the writers use.
inline std::string didlDocument(const std::string& elements)
{
    return "<DIDL-Lite xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\" "
           "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
           "xmlns:upnp=\"urn:schemas-upnp-org:metadata-1-0/upnp/\">" +
           elements + "</DIDL-Lite>";
}

} // namespace didltest
