/*
 * Turns a picture upright by mirroring and flipping first and rotating 90 degrees clockwise last;
 * the other order would give a different picture. Qt expresses 180 degrees as mirror plus flip, so
 * that needs no rotation.
 */
#include "kiv/image/ImageOrientation.h"

#include <QTransform>

QImage ImageOrientation::upright(const QImage& image, QImageIOHandler::Transformations turn)
{
    if (image.isNull() || turn == QImageIOHandler::TransformationNone) return image;
    QImage out = image.mirrored(turn.testFlag(QImageIOHandler::TransformationMirror),
                                turn.testFlag(QImageIOHandler::TransformationFlip));
    if (turn.testFlag(QImageIOHandler::TransformationRotate90))
        out = out.transformed(QTransform().rotate(90), Qt::FastTransformation);
    return out;
}
