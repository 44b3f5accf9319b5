#pragma once

#include <QPair>
#include <QString>
#include <QVector>

namespace kiv::webpagesource {

/// The generated pages that show one embedded player over the whole frame.
/// Every inserted value is HTML-escaped, so an address or an attribute
/// cannot add markup or script of its own.
class EmbedPage {
public:
    using Attributes = QVector<QPair<QString, QString>>;

    /// The page that embeds a ".swf" address.
    static QString forAddress(const QString& address);
    /// The page that holds only the element with these attributes; names
    /// other than plain attribute names are left out.
    static QString forElement(const Attributes& attributes);
};

} // namespace kiv::webpagesource
