// Portrait: locates the head in the captured frame FullImg.bmp (current directory) and
// writes a passport photograph as JPEG (C exports).
#pragma once

#include "ImgLib.h"

#ifdef __cplusplus
extern "C" {
#endif

VD_EXPORT bool GetPortrait(const char* jpegPath, int height, int width, int dpi);
VD_EXPORT bool ManualSelect(const char* jpegPath, int height, int width, int dpi);
VD_EXPORT bool FileManualSel(const char* bmpPath);
VD_EXPORT const char* SelectErr(void);
// The hand selection with the rectangle given instead of drawn (batch use).
VD_EXPORT bool ManualSelectRect(const char* jpegPath, int height, int width, int dpi, int left, int top, int right,
                                int bottom);

#ifdef __cplusplus
}
#endif
