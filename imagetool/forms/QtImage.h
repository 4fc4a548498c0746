// pxedit pictures as Qt images, for drawing.
#pragma once

#include <QImage>

#include "pxedit/Image.h"

namespace pixmora {

QImage ToQImage(const pxedit::Image& image);

}  // namespace pixmora
