/*
 * Builds one-element HTML documents that fill the view with a single embed, from a bare address or
 * from attribute pairs read off a page. Values are HTML-escaped, so a quote in one cannot end its
 * attribute.
 */
#include "kiv/webpagesource/EmbedPage.h"

#include <QRegularExpression>

namespace kiv::webpagesource {

namespace {

const QString kOpening = QStringLiteral(
    "<html><body leftmargin=\"0px\" topmargin=\"0px\" marginwidth=\"0px\" marginheight=\"0px\">");
const QString kClosing = QStringLiteral("</body></html>");

} // namespace

QString EmbedPage::forAddress(const QString& address)
{
    return kOpening + QStringLiteral("<embed type=\"application/x-shockwave-flash\" src=\"") +
           address.toHtmlEscaped() +
           QStringLiteral("\"\twidth=\"100%\" height=\"100%\" id=\"player\" name=\"player\" quality=\"high\" "
                          "allowscriptaccess=\"sameDomain\" allowfullscreen=\"true\"/>") +
           kClosing;
}

QString EmbedPage::forElement(const Attributes& attributes)
{
    // Names are written unescaped, so one that could break out of the tag, such as a name with a
    // space or quote, is dropped with its value; the other attributes stay.
    static const QRegularExpression plainName(QStringLiteral("^[A-Za-z][A-Za-z0-9_:.-]*$"));
    QString element = QStringLiteral("<embed");
    for (const auto& attribute : attributes) {
        if (!plainName.match(attribute.first).hasMatch())
            continue;
        element += QLatin1Char(' ') + attribute.first + QStringLiteral("=\"") + attribute.second.toHtmlEscaped() +
                   QLatin1Char('"');
    }
    element += QStringLiteral("/>");
    return kOpening + element + kClosing;
}

} // namespace kiv::webpagesource
