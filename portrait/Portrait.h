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
// After a portrait made by GetPortrait or the hand selection in this thread: how it was found
// ("定位方法：边缘定位", "人脸检测" or "手工剪切") and its measures against the usual ID-photo
// ranges with a hint for each one outside them, one per line (UTF-8); empty after a failure.
// Informs only: nothing depends on it.
VD_EXPORT const char* PortraitReport(void);
// Begins reading the face detector's cascades on a thread of its own (once per process; a
// detection or a report waits for it): a caller with a picture still to decode calls it first.
VD_EXPORT void PrepareFaceDetector(void);
// The hand selection with the rectangle given instead of drawn (batch use).
VD_EXPORT bool ManualSelectRect(const char* jpegPath, int height, int width, int dpi, int left, int top, int right,
                                int bottom);

#ifdef __cplusplus
}
#endif
