/* A small stand-in for the system clipboard and its movable memory blocks, process-wide,
 * as the DC4800 plug-in and its camera server use them. */
#ifndef VD_CLIPBOARD_H
#define VD_CLIPBOARD_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#define CLIP_EXPORT __declspec(dllexport)
#else
#define CLIP_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef void* VdHGlobal;
#define VD_CF_DIB 8u

/* Memory blocks: null when there is no memory. */
CLIP_EXPORT VdHGlobal VdGlobalAlloc(size_t size);
CLIP_EXPORT void* VdGlobalLock(VdHGlobal block);
CLIP_EXPORT int VdGlobalUnlock(VdHGlobal block);
CLIP_EXPORT size_t VdGlobalSize(VdHGlobal block);
CLIP_EXPORT void VdGlobalFree(VdHGlobal block);

/* The clipboard: open, empty (frees what it held), set (takes the block over; null on
 * failure, the block then stays the caller's), ask, get (the clipboard keeps the block),
 * close. Results are nonzero on success. */
CLIP_EXPORT int VdOpenClipboard(void);
CLIP_EXPORT int VdEmptyClipboard(void);
CLIP_EXPORT VdHGlobal VdSetClipboardData(uint32_t format, VdHGlobal block);
CLIP_EXPORT int VdIsClipboardFormatAvailable(uint32_t format);
CLIP_EXPORT VdHGlobal VdGetClipboardData(uint32_t format);
CLIP_EXPORT int VdCloseClipboard(void);
/* Blocks not yet freed (for tests). */
CLIP_EXPORT int VdGlobalLiveBlocks(void);

#ifdef __cplusplus
}
#endif

#endif
