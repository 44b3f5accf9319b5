#include "kiv/controlpanel/WebcamUrl.h"

#include <QRegularExpression>

namespace {

const QString kScheme = QStringLiteral("http://");

// A port is digits and a path starts with a slash: with letters allowed in
// the port and a path glued to it, "http://192.168.0.1:8o/cam" passed.
const QRegularExpression& pattern()
{
    static const QRegularExpression expression(QStringLiteral(
        "^http://([a-zA-Z0-9._]+:[a-zA-Z0-9._\\-?=!*]+@)*"
        "(((25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9][0-9]|[0-9])\\.){3}(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9][0-9]|[0-9])"
        "|([a-zA-Z0-9_\\-\\.])+\\.(com|net|org|edu|int|mil|gov|arpa|biz|aero|name|coop|info|pro|museum|uk|me))"
        "((:[0-9]{1,5})?(/[a-zA-Z0-9\\-\\._\\?\\,\\'/\\\\\\+&%\\$#\\=~]*)?)$"));
    return expression;
}

} // namespace

QString WebcamUrl::complete(const QString& address)
{
    if (address.size() < kScheme.size() || !address.startsWith(kScheme))
        return kScheme + address;
    return address;
}

bool WebcamUrl::isValid(const QString& address) { return pattern().match(address).hasMatch(); }

QString WebcamUrl::withoutUserInfo(const QString& address)
{
    // The pattern allows no "@" after the host, so everything up to the last
    // one is user-info; an address the pattern refuses is cut the same way,
    // so that a mistyped password stays out of the log as well.
    const int at = address.lastIndexOf(QLatin1Char('@'));
    if (at < 0)
        return address;
    static const QRegularExpression scheme(QStringLiteral("^[a-zA-Z][a-zA-Z0-9+.\\-]*://"));
    const QRegularExpressionMatch match = scheme.match(address);
    const QString prefix = match.hasMatch() && match.capturedLength() <= at ? match.captured(0) : QString();
    return prefix + address.mid(at + 1);
}
