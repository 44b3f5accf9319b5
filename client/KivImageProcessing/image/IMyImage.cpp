/*
 * Gives the destructor of IMyImage its one out-of-line definition.
 */
#include "kiv/image/IMyImage.h"

IMyImage::~IMyImage() = default;
