#include "kiv/webpagesource/RenderParameters.h"

#include "kiv/foundation/CBBLog.h"

#include <QUrl>
#include <QUrlQuery>

namespace kiv::webpagesource {

namespace {

/// The decimal value, 0 when it is no number.
int number(const QString& value)
{
    bool ok = false;
    const int n = value.toInt(&ok);
    return ok ? n : 0;
}

} // namespace

void RenderParameters::read(const QString& parameters)
{
    const QUrl url(QStringLiteral("http://dummy?") + parameters);
    const auto items = QUrlQuery(url).queryItems(QUrl::FullyDecoded);
    for (const auto& item : items) {
        const QString& key = item.first;
        const QString value = QUrl::fromPercentEncoding(item.second.toUtf8());
        if (key == QLatin1String("x"))
            x = number(value);
        else if (key == QLatin1String("y"))
            y = number(value);
        else if (key == QLatin1String("w"))
            width = number(value);
        else if (key == QLatin1String("h"))
            height = number(value);
        else if (key == QLatin1String("r"))
            focusVideo = focusVideo || value == QLatin1String("e");
        else if (key == QLatin1String("c"))
            cookies = value;
    }
    if (width < kMinSize || width > kMaxWidth || height < kMinSize || height > kMaxHeight) {
        logWarn(L"Picture size %dx%d out of range, using %dx%d", width, height, kDefaultWidth, kDefaultHeight);
        width = kDefaultWidth;
        height = kDefaultHeight;
    }
    if (x < 0 || x > kMaxWidth || y < 0 || y > kMaxHeight) {
        logWarn(L"Picture offset %d,%d out of range, using 0,0", x, y);
        x = 0;
        y = 0;
    }
}

} // namespace kiv::webpagesource
