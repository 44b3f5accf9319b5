#pragma once
// The stream address of a network camera as the webcam pages take it: an
// address without scheme gets "http://", then the whole address must match
// one fixed pattern (a dotted IPv4 address or a host under a known top-level
// domain, optional "user:password@", a numeric port, a path). The user-info
// stays in the address sent to the library (the stream needs it) and is left
// out wherever the address is shown or logged.
#include <QString>

class WebcamUrl {
public:
    /// "http://" in front of an address shorter than 7 characters or not
    /// beginning with it.
    static QString complete(const QString& address);
    /// Whether the whole address matches the pattern (letter case counts).
    static bool isValid(const QString& address);
    /// The address without "user:password@" before the host.
    static QString withoutUserInfo(const QString& address);
};
