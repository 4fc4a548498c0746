/* The camera plug-in interface: every camera family has a library of its own with the same
 * few C exports, named by the family's prefix P:
 *
 *   library   prefix    camera family
 *   snapce    DCCanon   Canon digital cameras (maker's CDSDK), with live view
 *   snapk29   DC290     Kodak DC290 family (maker's dc290 library)
 *   snapk48   DC4800    Kodak DC4800 (maker's camera server)
 *   snapgp    DCGphoto  every camera libgphoto2 drives, with live view where the camera has it
 *
 *   P##Open   connect to the camera and make it ready to shoot
 *   P##Cap    take one picture and leave it as FullImg.bmp in the current directory
 *   P##Close  release the camera
 *   P##Save   show the camera's settings (where it has them) and store them in its file
 *   P##Err    the last error text
 *   P##View   (live-view plug-ins) mode with low byte 0 starts the view, any other stops it
 *
 * Results are bytes, nonzero for success. The error text is owned by the plug-in and stays
 * valid until its next call; it is UTF-8 on this platform (GBK in Windows builds). Every
 * plug-in keeps its state process-wide: one camera per process. The host calls Open first,
 * Cap, Save and View only while open, and Close at the end, all on one thread; it makes its
 * program directory the current directory before Cap. No exception, signal or library error
 * crosses these functions: every failure is a zero result and a text. */
#ifndef VD_CAMERA_PLUGIN_H
#define VD_CAMERA_PLUGIN_H

#include <stdint.h>

#if defined(_WIN32)
#define VD_PLUGIN_EXPORT __declspec(dllexport)
#else
#define VD_PLUGIN_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The window handle of the View exports: a panel of the host. The plug-in's drawing thread
 * calls `draw` with each new frame, a bottom-up 24-bit bitmap (blue, green, red; rows of
 * `stride` bytes); the host copies it and repaints on its own interface thread, without
 * waiting for that thread. After the view has stopped the plug-in calls `invalidate` once so
 * the panel can be repainted without the picture. Either pointer may be null. */
typedef struct VdViewWindow {
  void* context;
  void (*draw)(void* context, const unsigned char* pixels, int width, int height, int stride);
  void (*invalidate)(void* context);
} VdViewWindow;

/* The work files in the current directory, one spelling on every platform: the full picture
 * every plug-in leaves, and the camera's JPEG where a plug-in receives one. */
#define VD_FULL_IMAGE_BMP "FullImg.bmp"
#define VD_FULL_IMAGE_JPG "FullImg.jpg"

/* The exports' types, as a host resolves them by name. */
typedef unsigned char (*VdCameraAction)(void);
typedef const char* (*VdCameraError)(void);
typedef unsigned char (*VdCameraView)(VdViewWindow* window, int32_t mode);

/* The live view's mode values as the host passes them. */
#define VD_VIEW_START 0
#define VD_VIEW_STOP (-1)

#define VD_CAMERA_PLUGIN_EXPORTS(P)              \
  VD_PLUGIN_EXPORT unsigned char P##Open(void);  \
  VD_PLUGIN_EXPORT unsigned char P##Cap(void);   \
  VD_PLUGIN_EXPORT unsigned char P##Close(void); \
  VD_PLUGIN_EXPORT unsigned char P##Save(void);  \
  VD_PLUGIN_EXPORT const char* P##Err(void);

VD_CAMERA_PLUGIN_EXPORTS(DCCanon)
VD_PLUGIN_EXPORT unsigned char DCCanonView(VdViewWindow* window, int32_t mode);
VD_CAMERA_PLUGIN_EXPORTS(DC290)
VD_CAMERA_PLUGIN_EXPORTS(DC4800)
VD_CAMERA_PLUGIN_EXPORTS(DCGphoto)
VD_PLUGIN_EXPORT unsigned char DCGphotoView(VdViewWindow* window, int32_t mode);

#ifdef __cplusplus
}
#endif

#endif
