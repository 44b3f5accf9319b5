#pragma once

#include <QString>

#include <string>

namespace kiv::webpagesource {

/// How a medium URL names a web page: "web://" + address, "web2://" +
/// parameters + "/" + address, or "html:" + two characters + address.
struct WebPageUri {
    enum class Form { Unsupported, UnknownFormat, Web, Web2, Html };

    Form form{Form::Unsupported};
    QString address;
    /// Key=value pairs joined by "&" (web2 only).
    QString parameters;

    /// Splits url; the prefixes are case sensitive.
    static WebPageUri parse(const std::string& url);
    /// Whether the address, read as a user would type it, is an http or
    /// https page: a remote client must not render local files or other
    /// schemes into its video.
    static bool isAllowedAddress(const QString& address);
};

} // namespace kiv::webpagesource
