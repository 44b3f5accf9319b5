#pragma once
// The string class to and from Qt's text: a header for Qt targets only, so
// that the foundation itself stays free of Qt.

#include "kiv/foundation/CStdStr.h"

#include <QString>

#include <string>

/// The narrow text decoded as UTF-8, its length taken from the string.
inline QString toQString(const std::string& text)
{
    return QString::fromUtf8(text.data(), static_cast<int>(text.size()));
}

/// A narrow string class from a QString: its UTF-8 form.
inline CStdStr<char> toCStdStr(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    return CStdStr<char>(utf8.constData(), static_cast<std::size_t>(utf8.size()));
}

/// A wide string class from a QString: its code points.
inline CStdStr<wchar_t> toCStdStrW(const QString& text)
{
    return CStdStr<wchar_t>(text.toStdWString());
}
