/* Our stand-in for the Kodak DC290 camera library: the seven functions the DC290 plug-in
 * calls, over the simulated camera (SimCamera.h). Each returns a signed 16-bit status,
 * 0 on success. */
#ifndef VD_DC290_H
#define VD_DC290_H

#include <stdint.h>

#if defined(_WIN32)
#define SC_EXPORT __declspec(dllexport)
#else
#define SC_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef int16_t SCStatus;

#define SC_VERSION 306
#define SC_BadArgErr (-1000)
#define SC_CameraNotConnected (-1002)
#define SC_CameraFunctionNotSupported (-1003)
#define SC_TerminatedByCallback (-1004)
#define SC_CommunicationErr (-1006)
#define SC_ImageProcessingErr (-1009)
#define SC_MallocErr (-1011)
#define SC_NotOpenErr (-1013)
#define SC_ReOpenErr (-1016)
#define SC_SystemErr (-1020)
#define SC_MemoryFullErr (-1022)
#define SC_CardNotInserted (-1027)
#define SC_NotNativeImage (-1028)

/* The camera record (20 bytes) that SC_OpenCamera fills. */
typedef struct SCCamera {
  uint8_t bytes[20];
} SCCamera;

/* The take-picture control records: 312 and 44 bytes. Fields the simulated camera reads:
 * record312 offset 16 exposure compensation in tenths of a stop (signed 32-bit), offset 20
 * zoom 0-100, offset 32 resolution (1 standard 1792 x 1200, otherwise 2240 x 1500). */
#define SC_CONTROL_SIZE 312
#define SC_CONTROL2_SIZE 44

/* A picture on the camera's card. */
typedef struct SCPicture {
  int32_t number;
  uint32_t nativeSize;
  uint32_t processedSize;
  int32_t width;
  int32_t height;
} SCPicture;

/* Called while a picture moves; 1 goes on, 0 stops the operation. */
typedef int32_t (*SCProgress)(int32_t done, int32_t total);

SC_EXPORT SCStatus SC_OpenCamera(const int32_t* version, SCCamera* camera);
SC_EXPORT SCStatus SC_CloseCamera(SCCamera* camera);
/* get 1 reads the camera's current settings into the records, 0 applies them. */
SC_EXPORT SCStatus SC_ControlTakePicture(SCCamera* camera, int32_t get, void* control, void* control2);
SC_EXPORT SCStatus SC_TakePicture(SCCamera* camera, int32_t option, SCPicture* picture);
SC_EXPORT SCStatus SC_GetNativePicture(SCCamera* camera, const SCPicture* picture, void* buffer, SCProgress progress);
/* Turns a native picture into bottom-up 24-bit rows (padded to 4 bytes) of the size the
 * picture record gave, and reports its width and height. */
SC_EXPORT SCStatus SC_ProcNativePicture(const void* native, void* output, SCProgress progress, int32_t* width,
                                        int32_t* height);
SC_EXPORT SCStatus SC_DeletePicture(SCCamera* camera, const SCPicture* picture);

/* The simulator's side, for tests. */
typedef struct SCSimState {
  int open;
  int picturesOnCard;
  uint8_t applied[SC_CONTROL_SIZE];
  uint8_t applied2[SC_CONTROL2_SIZE];
  int appliedCount;
} SCSimState;
SC_EXPORT void SCSimGetState(SCSimState* state);
SC_EXPORT const char* SCSimCallLog(void);
SC_EXPORT void SCSimReset(void);

#ifdef __cplusplus
}
#endif

#endif
