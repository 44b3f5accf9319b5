#pragma once
// Cameras store a photo as the sensor saw it and say in its EXIF Orientation
// how to turn it for viewing. Every picture made from a photo (resized,
// thumbnail, mosaic cell, rotation) starts from the turned one, and so does
// one made from its embedded thumbnail, which is stored as the photo is.

#include <QImage>
#include <QImageIOHandler>

class ImageOrientation {
public:
    /// image turned as turn says: mirrored left to right and/or top to
    /// bottom first, then a quarter turn clockwise (the reader's reading of
    /// Orientation 1 to 8).
    static QImage upright(const QImage& image, QImageIOHandler::Transformations turn);
};
