#pragma once
// The picture shown for any file, where a desktop shell would give its
// thumbnail or icon. Tried in turn: the file itself when it is an image
// (jpg, jpe, jpeg, gif, png, bmp, tif, tiff, pcx); the freedesktop thumbnail cache
// ($XDG_CACHE_HOME/thumbnails/{large,normal}/<md5 of the file URI>.png)
// when its Thumb::MTime matches the file; the icon of the file's MIME type
// (a PNG of an icon theme in ~/.icons, $XDG_DATA_HOME/icons or
// $XDG_DATA_DIRS/icons, as the icon theme rules look); a generic document
// icon drawn here. The result is centred on a transparent width x height
// canvas, scaled down to fit when larger.

#include <QImage>
#include <QStringList>

#include <string>

class SystemThumbnail {
public:
    /// Null for a size of 0 or less or above the operations' limit, and for a
    /// missing file without an extension.
    static QImage make(const std::string& path, int width, int height);
    /// The same with the icon themes looked for in iconFolders, in order.
    static QImage make(const std::string& path, int width, int height, const QStringList& iconFolders);
    /// The folders of the icon themes, by the icon theme rules.
    static QStringList iconFolders();

    /// The cache's thumbnail of the file when it is still current; null otherwise.
    static QImage fromCache(const std::string& path, int width, int height);
    /// The MIME type's icon from the icon themes; null when none is found.
    static QImage mimeIcon(const std::string& path, int width, int height, const QStringList& iconFolders);
    /// The generic document icon at size x size.
    static QImage genericIcon(int size);
};
