#pragma once
// A medium description that keeps its URL as given: the library's own
// description sends a HEAD request for http URLs, which would take the one
// connection that a single-client test server (ffmpeg -listen 1) offers.

#include "kiv/streamer/MediumDescriptionInternal.h"

#include <string>

class PlainMedium : public kiv::streamer::MediumDescriptionInternal {
public:
    explicit PlainMedium(std::string url, std::string extension = {})
        : m_url(std::move(url)), m_extension(std::move(extension))
    {
        const std::size_t scheme = m_url.find("://");
        m_protocol = scheme == std::string::npos ? "file://" : m_url.substr(0, scheme + 3);
    }
    const char* getUrl() override { return m_url.c_str(); }
    const char* getProtocol() override { return m_protocol.c_str(); }
    const char* getExtension() override { return m_extension.c_str(); }

private:
    std::string m_url, m_extension, m_protocol;
};
