#include "kiv/zumlet/ZumletUrlImpl.h"

#include "kiv/platform/Text.h"

#include <QUrl>
#include <QUrlQuery>

namespace kiv::zumlet {

void parseZumletUrl(const std::string& text, std::string& path, ZumletParameters& parameters)
{
    const QUrl url(QString::fromStdString(text), QUrl::TolerantMode);
    path = url.path(QUrl::FullyDecoded).toStdString();
    parameters.clear();
    // Decoded exactly once: a value that reads "%41" after decoding stays so.
    for (const auto& item : QUrlQuery(url).queryItems(QUrl::FullyDecoded))
        parameters[item.first.toStdString()] = item.second.toStdString();
}

std::string buildZumletUrl(const std::string& path, const ZumletParameters& parameters)
{
    // Encoded by hand: a URL object drops a relative path with a colon in its
    // first segment, or one that starts with "//", as invalid.
    std::string text = QUrl::toPercentEncoding(QString::fromStdString(path), "/").toStdString();
    if (text.compare(0, 2, "//") == 0)
        text.replace(1, 1, "%2F");
    char separator = '?';
    for (const auto& [name, value] : parameters) {
        text += separator;
        text += QUrl::toPercentEncoding(QString::fromStdString(name)).toStdString();
        text += '=';
        text += QUrl::toPercentEncoding(QString::fromStdString(value)).toStdString();
        separator = '&';
    }
    return text;
}

ZumletUrlImpl::ZumletUrlImpl(const std::wstring& request)
{
    m_text = platform::wideToUtf8(request);
    parseZumletUrl(m_text, m_path, m_parameters);
}

} // namespace kiv::zumlet
