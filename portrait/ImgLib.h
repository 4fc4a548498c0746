// ImgLib: cutting and scaling BMP file images in memory (C exports).
#pragma once

#include <stddef.h>

#if defined(_WIN32)
#define VD_EXPORT __declspec(dllexport)
#else
#define VD_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Both return the size of the file image written to dest, 0 on error. The destination
// must be large enough; the plain forms trust the source's declared file size.
VD_EXPORT int CutBmp(void* dest, const void* source, int left, int top, int right, int bottom, int dpi);
VD_EXPORT int ZoomBmp(void* dest, const void* source, float factor);
// The same with the real buffer lengths: nothing is read or written outside them.
VD_EXPORT int CutBmpN(void* dest, size_t destLength, const void* source, size_t sourceLength, int left, int top,
                      int right, int bottom, int dpi);
VD_EXPORT int ZoomBmpN(void* dest, size_t destLength, const void* source, size_t sourceLength, float factor);
// The error text of the last call in this thread (empty after success).
VD_EXPORT const char* ImgLibError(void);

#ifdef __cplusplus
}
#endif
