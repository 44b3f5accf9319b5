#pragma once

#include <boost/function.hpp>

#include <cstdint>
#include <string>

namespace kiv {

/// The network side of the HTTP stream client: probes an address (HEAD,
/// redirects), streams the body of a GET to a data callback, reports the end
/// of the body to an event callback, and restarts the GET at a byte offset
/// or a time position.
class HTTPRequestHandler {
public:
    virtual ~HTTPRequestHandler() = default;
    /// Probes the address and starts the GET; true once its headers are in.
    virtual bool open(std::wstring url) = 0;
    /// Stops data delivery and releases the request; ends a waiting open or seek.
    virtual void close() = 0;
    /// How long open and seek wait for response headers (milliseconds).
    virtual void setTimeout(int milliseconds) = 0;
    /// Nothing here calls it: it holds its place in the virtual table, whose
    /// order is fixed.
    virtual int getTimeout() = 0;
    /// Receives each block of the body on the network thread; a negative
    /// result closes the request.
    virtual void setDataCallback(boost::function<int64_t(uint8_t*, uint64_t)> callback) = 0;
    /// Called on the network thread when a GET has finished.
    virtual void setEventCallback(boost::function<void()> callback) = 0;
    /// The server announced byte ranges or time seeks.
    virtual bool isSeekable() = 0;
    virtual void setTimeSeekAccepted(bool accepted) = 0;
    virtual void setRangesAccepted(bool accepted) = 0;
    /// Restarts the GET at byteOffset and, when timeMs >= 0 and the server
    /// takes time seeks, at that time; true once the new headers are in.
    virtual bool seek(uint64_t byteOffset, int64_t timeMs) = 0;
    /// The network error code of the last response, 404 without one.
    virtual int getError() = 0;
    /// The length of the whole resource (0 when unknown).
    virtual uint64_t getContentLength() = 0;
    /// The response's content type, UTF-8.
    virtual std::string getContentType() = 0;
    virtual bool hasRawHeader(const std::string& name) = 0;
    /// The header's value bytes as they came; empty when absent.
    virtual std::string getRawHeader(const std::string& name) = 0;
    virtual void setUserAgent(const std::string& userAgent) = 0;
    virtual std::string getUserAgent() = 0;
    /// Adds an extra request header; a second value for a name is joined with ",".
    virtual void addRequestHeader(const std::string& name, const std::string& value) = 0;
    virtual void clearRequestHeaders() = 0;
    /// A value stored for the owner. Nothing here uses the pair: they hold
    /// the last places of the virtual table, whose order is fixed.
    virtual void setUserValue(const int& value) = 0;
    virtual int getUserValue() = 0;
};

} // namespace kiv
