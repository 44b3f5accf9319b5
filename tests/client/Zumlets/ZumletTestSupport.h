#pragma once
// Helpers of the widget runtime's tests: the sample widgets under widgets/,
// a page's XML reduced to a comparable outline, and the local HTTP server.

#include <QDomDocument>

#include <string>

/// The XML of a page as one line: name(attributes sorted)[children], texts
/// quoted; "!" followed by the parser's message when it is not XML.
std::string pageOutline(const std::string& xml);

/// Copies the sample widget folders named in folders (comma-separated) of
/// the source tree into target.
void copySampleWidgets(const std::string& folders, const std::string& target);

/// http_fixture.py on 127.0.0.1 for the life of the object.
class HttpFixture {
public:
    HttpFixture();
    ~HttpFixture();
    HttpFixture(const HttpFixture&) = delete;
    HttpFixture& operator=(const HttpFixture&) = delete;

    /// 0 when the server did not start.
    int port() const { return m_port; }
    std::string url(const std::string& path) const;

private:
    int m_pid{-1};
    int m_stdin{-1};
    int m_port{0};
};
