// ManualSel: the hand-selection window and the BMP/JPEG conversions (C exports).
#pragma once

#include "ImgLib.h"

#ifdef __cplusplus
extern "C" {
#endif

// Shows FullImg.BMP of the current directory; true when the operator confirmed a rectangle.
VD_EXPORT bool GETAREA(int* left, int* top, int* right, int* bottom);
VD_EXPORT bool BMP2JPG(const char* bmpPath, const char* jpgPath);
VD_EXPORT bool BMPTo24BMP(const char* sourcePath, const char* destPath);
VD_EXPORT bool JPG2BMP(const char* jpgPath, const char* bmpPath);

#ifdef __cplusplus
}
#endif
