/*
 * Finds a picture to stand for a file and centres it on a transparent canvas of exactly the
 * requested size. The sources are tried from most to least specific: the decoded image itself, the
 * desktop's thumbnail cache, an icon theme's picture for the MIME type, and a drawn blank page. A
 * source that yields a null image hands over to the next one. No state is kept between calls;
 * environment variables and the file system are read afresh.
 */
#include "kiv/image/SystemThumbnail.h"
#include "kiv/image/ImageLimits.h"
#include "kiv/image/QtImageProcessing.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QPainter>
#include <QPainterPath>
#include <QStringList>
#include <QUrl>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cwctype>

namespace {

QString qtPath(const std::string& path) { return QFile::decodeName(QByteArray::fromStdString(path)); }

std::string lowerExtension(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    const std::size_t dot = path.find_last_of('.');
    // A dot before the last slash belongs to a folder, so "/a.b/file" has no extension, nor does
    // "name."; "photo.JPG" gives "jpg".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot + 1 == path.size())
        return std::string();
    std::string extension = path.substr(dot + 1);
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension;
}

bool isImageExtension(const std::string& extension)
{
    for (const char* known : {"jpg", "jpe", "jpeg", "gif", "png", "bmp", "tif", "tiff", "pcx"})
        if (extension == known) return true;
    return false;
}

QImage centred(const QImage& picture, int width, int height)
{
    if (picture.isNull()) return QImage();
    QImage fitted = picture;
    // Only larger pictures are scaled. Smaller ones keep their size and get a transparent border,
    // 26 pixels on each side for a 48-pixel icon on a 100-pixel canvas.
    if (picture.width() > width || picture.height() > height)
        fitted = QtImageProcessing::scaled(picture, width, height, false);
    if (fitted.isNull()) return QImage();
    QImage canvas(width, height, QImage::Format_ARGB32);
    if (canvas.isNull()) return QImage();
    canvas.fill(Qt::transparent);
    QPainter painter(&canvas);
    // Arithmetic shift of the offsets, as a centred draw does it.
    painter.drawImage((width - fitted.width()) >> 1, (height - fitted.height()) >> 1, fitted);
    painter.end();
    return canvas;
}

// A variable that is set but empty counts as unset, so the fallback applies to both.
QString environmentOr(const char* name, const QString& fallback)
{
    const char* value = std::getenv(name);
    return value && *value ? QFile::decodeName(value) : fallback;
}

// The side of an icon folder name ("48x48", "256x256@2"): 0 for others.
int folderSide(const QString& name)
{
    const int x = name.indexOf(QLatin1Char('x'));
    // "scalable" has no x and gives 0; "index" has one, but "inde" is no number, so it gives 0
    // too.
    if (x <= 0) return 0;
    bool ok = false;
    const int side = name.left(x).toInt(&ok);
    return ok ? side : 0;
}

} // namespace

QImage SystemThumbnail::make(const std::string& path, int width, int height)
{
    return make(path, width, height, iconFolders());
}

// The user's folders come before the system's. mimeIcon keeps the first of equally large icons, so
// this order decides ties.
QStringList SystemThumbnail::iconFolders()
{
    QStringList folders{QDir::homePath() + QStringLiteral("/.icons")};
    folders << environmentOr("XDG_DATA_HOME", QDir::homePath() + QStringLiteral("/.local/share")) +
                   QStringLiteral("/icons");
    for (const QString& data :
         environmentOr("XDG_DATA_DIRS", QStringLiteral("/usr/local/share:/usr/share")).split(QLatin1Char(':')))
        if (!data.isEmpty()) folders << data + QStringLiteral("/icons");
    return folders;
}

QImage SystemThumbnail::make(const std::string& path, int width, int height, const QStringList& iconFolders)
{
    // Checked before anything is read or allocated: both sides must be positive and the area
    // within the shared pixel limit.
    if (!kiv::image::sizeAllowed(width, height)) return QImage();
    const std::string extension = lowerExtension(path);
    struct stat info {};
    const bool exists = ::stat(path.c_str(), &info) == 0;
    // A missing file with an extension still gets an icon, because its MIME type can be told from
    // the name alone.
    if (!exists && extension.empty()) return QImage();

    // An image that cannot be decoded is not a failure here; it falls through to the cache and the
    // icons.
    if (exists && isImageExtension(extension)) {
        const QImage image = QtImageProcessing::readImageFile(path);
        if (!image.isNull()) return centred(image, width, height);
    }
    if (exists) {
        const QImage cached = fromCache(path, width, height);
        if (!cached.isNull()) return centred(cached, width, height);
    }
    const QImage icon = mimeIcon(path, width, height, iconFolders);
    if (!icon.isNull()) return centred(icon, width, height);
    return centred(genericIcon(std::min(width, height)), width, height);
}

QImage SystemThumbnail::fromCache(const std::string& path, int width, int height)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return QImage();
    const QString absolute = QFileInfo(qtPath(path)).absoluteFilePath();
    // Cache files are named by the MD5 of the file's encoded URI, so the path must be absolute and
    // encoded just as the thumbnail's writer did it, or nothing is found.
    const QByteArray uri = QUrl::fromLocalFile(absolute).toEncoded();
    const QString name =
        QString::fromLatin1(QCryptographicHash::hash(uri, QCryptographicHash::Md5).toHex()) + QStringLiteral(".png");
    const QString cache = environmentOr("XDG_CACHE_HOME", QDir::homePath() + QStringLiteral("/.cache"));
    // The larger size first when the target is beyond the normal 128.
    QStringList sizes{QStringLiteral("large"), QStringLiteral("normal")};
    if (width <= 128 && height <= 128) sizes = QStringList{QStringLiteral("normal"), QStringLiteral("large")};
    for (const QString& size : sizes) {
        const QString file = cache + QStringLiteral("/thumbnails/") + size + QLatin1Char('/') + name;
        const QImage thumbnail = QtImageProcessing::readImageFile(QFile::encodeName(file).toStdString());
        if (thumbnail.isNull()) continue;
        // The thumbnail carries the source's modification time in seconds as text. A different or
        // absent value means it may show older contents, so the next size is tried.
        if (thumbnail.text(QStringLiteral("Thumb::MTime")) == QString::number(static_cast<qlonglong>(info.st_mtime)))
            return thumbnail;
    }
    return QImage();
}

// Tries the type's own icon name across all folders, themes and sizes before its generic name.
QImage SystemThumbnail::mimeIcon(const std::string& path, int width, int height, const QStringList& iconFolders)
{
    const QMimeDatabase database;
    const QMimeType type = database.mimeTypeForFile(qtPath(path));
    const QStringList names{type.iconName(), type.genericIconName()};
    const int wanted = std::max(width, height);
    for (const QString& name : names) {
        if (name.isEmpty()) continue;
        QString best;
        int bestSide = 0;
        for (const QString& folder : iconFolders) {
            const QDir icons(folder);
            if (folder.isEmpty() || !icons.exists()) continue;
            for (const QString& theme : icons.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
                const QDir themeDir(icons.filePath(theme));
                for (const QString& sizeName : themeDir.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
                    const int side = folderSide(sizeName);
                    if (side <= 0) continue;
                    const QString file = themeDir.filePath(sizeName + QStringLiteral("/mimetypes/") + name +
                                                           QStringLiteral(".png"));
                    if (!QFileInfo::exists(file)) continue;
                    // The smallest icon that reaches the size, else the largest.
                    const bool better = best.isEmpty() || (bestSide < wanted && side > bestSide) ||
                                        (side >= wanted && side < bestSide);
                    // With 96 wanted and sides met in the order 48, 256, 128, 64, the choice goes
                    // 48, 256, 128 and stays at 128.
                    if (better) {
                        best = file;
                        bestSide = side;
                    }
                }
            }
        }
        if (!best.isEmpty()) {
            const QImage icon = QtImageProcessing::readImageFile(QFile::encodeName(best).toStdString());
            // If the chosen file cannot be read, the search moves on to the next name, not to
            // another size.
            if (!icon.isNull()) return icon;
        }
    }
    return QImage();
}

QImage SystemThumbnail::genericIcon(int size)
{
    // Targets below 16 get a 16-pixel page that centred shrinks; those above 256 get a 256-pixel
    // page with a border.
    size = std::max(16, std::min(size, 256));
    QImage icon(size, size, QImage::Format_ARGB32);
    icon.fill(Qt::transparent);
    QPainter painter(&icon);
    painter.setRenderHint(QPainter::Antialiasing);
    // At size 100 the page spans 15 to 85 across and 8 to 92 down, its corner cut from (63, 8) to
    // (85, 30).
    const qreal margin = size * 0.15, fold = size * 0.22;
    const qreal l = margin, t = size * 0.08, r = size - margin, b = size * 0.92;
    QPainterPath page;
    page.moveTo(l, t);
    page.lineTo(r - fold, t);
    page.lineTo(r, t + fold);
    page.lineTo(r, b);
    page.lineTo(l, b);
    page.closeSubpath();
    painter.setPen(QPen(QColor(110, 110, 110), std::max<qreal>(1.0, size / 32.0)));
    painter.setBrush(QColor(250, 250, 250));
    painter.drawPath(page);
    // Drawn after the page so that it covers the fold. The path stays open: filling closes it
    // along the diagonal, which the page's outline has already stroked.
    QPainterPath corner;
    corner.moveTo(r - fold, t);
    corner.lineTo(r - fold, t + fold);
    corner.lineTo(r, t + fold);
    painter.setBrush(QColor(210, 210, 210));
    painter.drawPath(corner);
    painter.end();
    return icon;
}
