/* Our stand-in for the Canon digital camera library: the functions the Canon plug-in calls,
 * with their call sequences, over the simulated camera (SimCamera.h). Every function returns
 * a status; its low 16 bits are the error number, bits 24-30 the module, 0 is success. */
#ifndef VD_CDSDK_H
#define VD_CDSDK_H

#include <stdint.h>

#if defined(_WIN32)
#define CD_EXPORT __declspec(dllexport)
#else
#define CD_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t cdError;
typedef uintptr_t cdHSource;
typedef uintptr_t cdHEnum;
typedef void* cdContext;

/* Error numbers and the library's own module. */
#define cdOK 0u
#define cdNOT_SUPPORTED 7u
#define cdFILE_DATA_CORRUPT 45u
#define cdINVALID_PARAMETER 96u
#define cdINVALID_HANDLE 97u
#define cdINVALID_POINTER 98u
#define cdINVALID_INDEX 99u
#define cdINVALID_FN_POINTER 101u
#define cdDEVICE_NOT_FOUND 128u
#define cdDEVICE_BUSY 129u
#define cdSTREAM_NOT_OPEN 161u
#define cdINVALID_FN_CALL 241u
#define cdMODULE_CDSDK 12u
#define CD_STATUS(module, number) ((((uint32_t)(module)) << 24) | (uint32_t)(number))

/* The version record of CDStartSDK: 40 bytes, the first three fields 40, 7, 1. */
typedef struct cdVersionInfo {
  uint16_t Size;
  uint16_t MajorVersion;
  uint16_t MinorVersion;
  uint16_t Reserved[17];
} cdVersionInfo;

/* A camera as enumeration finds it: 400 bytes; SurceType 0 means no camera, the name
 * starts at byte 8. */
typedef struct cdSourceInfo {
  uint32_t SurceType;
  uint32_t PortType;
  char Name[256];
  char Port[136];
} cdSourceInfo;

/* What a release produced: DataKind 32 is a picture, Format 1 a JPEG. */
typedef struct cdReleaseImageInfo {
  uint32_t SequenceID;
  uint32_t DataKind;
  uint32_t Format;
  uint32_t Size;
  uint32_t Width;
  uint32_t Height;
} cdReleaseImageInfo;

/* The stream the picture is written to; each operation reports an error number (0 = done). */
typedef struct cdStream {
  cdContext contextH;
  void (*Open)(cdContext context, uint32_t mode, cdError* err);
  void (*Close)(cdContext context, cdError* err);
  void (*Read)(cdContext context, void* buffer, uint32_t* size, cdError* err);
  void (*Write)(cdContext context, const void* buffer, uint32_t* size, cdError* err);
  void (*Seek)(cdContext context, uint32_t origin, int32_t offset, cdError* err);
  int32_t (*Tell)(cdContext context, cdError* err);
} cdStream;

typedef cdError (*cdProgressCallback)(uint32_t progress, uint32_t status, cdContext context);
typedef cdError (*cdReleaseEventCallback)(uint32_t event, const void* data, uint32_t size, cdContext context);
/* A live-view frame in bitmap file layout; Format 1. */
typedef cdError (*cdViewFinderCallback)(const void* buffer, uint32_t size, uint32_t format, cdContext context);

CD_EXPORT cdError CDStartSDK(const cdVersionInfo* version, uint32_t option);
CD_EXPORT cdError CDFinishSDK(void);
CD_EXPORT cdError CDEnumDeviceReset(uint32_t kind, cdHEnum* hEnum);
CD_EXPORT cdError CDGetDeviceCount(cdHEnum hEnum, uint32_t* count);
CD_EXPORT cdError CDEnumDeviceNext(cdHEnum hEnum, cdSourceInfo* info);
CD_EXPORT cdError CDEnumDeviceRelease(cdHEnum hEnum);
CD_EXPORT cdError CDOpenSource(const cdSourceInfo* info, cdHSource* source);
CD_EXPORT cdError CDCloseSource(cdHSource source);
CD_EXPORT cdError CDLockUI(cdHSource source);
CD_EXPORT cdError CDUnlockUI(cdHSource source);
CD_EXPORT cdError CDEnterReleaseControl(cdHSource source, cdReleaseEventCallback callback, cdContext context);
CD_EXPORT cdError CDExitReleaseControl(cdHSource source);
CD_EXPORT cdError CDSelectReleaseDataKind(cdHSource source, uint32_t kind);
CD_EXPORT cdError CDSetShootingMode(cdHSource source, uint32_t mode);
CD_EXPORT cdError CDSetImageFormatAttribute(cdHSource source, uint32_t attribute, uint32_t value);
CD_EXPORT cdError CDRelease(cdHSource source, int sync, cdProgressCallback progress, cdContext context, uint32_t option,
                            uint32_t* numData);
CD_EXPORT cdError CDGetReleasedData(cdHSource source, cdProgressCallback progress, cdContext context, uint32_t option,
                                    cdReleaseImageInfo* info, cdStream* stream);
CD_EXPORT cdError CDStartViewfinder(cdHSource source, uint32_t format, cdViewFinderCallback callback,
                                    cdContext context);
CD_EXPORT cdError CDTermViewfinder(cdHSource source);
CD_EXPORT cdError CDGetZoomPos(cdHSource source, int32_t* position);
CD_EXPORT cdError CDSetZoomPos(cdHSource source, int32_t position);
CD_EXPORT cdError CDGetMaximumZoomPos(cdHSource source, int32_t* maximum, int32_t* maximumOptical);
CD_EXPORT cdError CDGetExposureComp(cdHSource source, uint16_t* code);
CD_EXPORT cdError CDSetExposureComp(cdHSource source, uint16_t code);
CD_EXPORT cdError CDGetFlashSetting(cdHSource source, uint16_t* mode, uint16_t* compensation);
CD_EXPORT cdError CDSetFlashSetting(cdHSource source, uint16_t mode, uint16_t compensation);

/* The simulator's side, for tests and benchmarks. */
typedef struct CDSimState {
  int sdkStarted;
  int sourceOpen;
  int uiLocked;
  int releaseControl;
  int viewfinder;
  int32_t zoom;
  uint16_t exposure;
  uint16_t flashMode;
  uint16_t flashCompensation;
  uint32_t imageFormatValue;
  uint32_t framesSent;
} CDSimState;
CD_EXPORT void CDSimGetState(CDSimState* state);
/* Comma-separated names of the calls made since the last reset; the reset also puts the
 * camera back to its own settings. */
CD_EXPORT const char* CDSimCallLog(void);
CD_EXPORT void CDSimReset(void);

#ifdef __cplusplus
}
#endif

#endif
