#pragma once
// The local page that sends the browser on to the web portal after a new
// account: "firstimeurl" with the login in place of every "{LOGIN}". The
// login is percent-encoded and the URL HTML-escaped inside a quoted
// attribute, so that no login can end the URL or the tag; only http and
// https addresses are written. The page lives in the data folder, readable
// by its owner alone (the URL carries the login).

#include <QString>

class RedirectPage {
public:
    /// The portal address for login, or empty when urlTemplate is empty or
    /// not an http(s) address once the login is in.
    static QString portalUrl(const QString& urlTemplate, const QString& login);
    /// The page's text for a portal address.
    static QString html(const QString& url);
    /// Writes html(url) to path (created or truncated, mode 0600); false when
    /// the file cannot be written.
    static bool write(const QString& path, const QString& url);
};
