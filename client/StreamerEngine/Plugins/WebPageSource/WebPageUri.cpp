#include "kiv/webpagesource/WebPageUri.h"

#include <QRegularExpression>
#include <QUrl>

namespace kiv::webpagesource {

WebPageUri WebPageUri::parse(const std::string& url)
{
    WebPageUri result;
    const QString text = QString::fromStdString(url);
    if (url.rfind("web://", 0) == 0) {
        result.form = Form::Web;
        result.address = text.mid(6);
    } else if (url.rfind("web2://", 0) == 0) {
        static const QRegularExpression form(QStringLiteral("^web2://([^/]*)/(.*)$"),
                                             QRegularExpression::DotMatchesEverythingOption);
        const QRegularExpressionMatch match = form.match(text);
        if (!match.hasMatch()) {
            result.form = Form::UnknownFormat;
            return result;
        }
        result.form = Form::Web2;
        result.parameters = match.captured(1);
        result.address = match.captured(2);
    } else if (url.rfind("html:", 0) == 0) {
        result.form = Form::Html;
        result.address = QString::fromLatin1(url.data(), static_cast<int>(url.size())).mid(7);
    }
    return result;
}

bool WebPageUri::isAllowedAddress(const QString& address)
{
    const QUrl url = QUrl::fromUserInput(address);
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

} // namespace kiv::webpagesource
