// Our stand-in for the Kodak DC4800 camera server: its objects as reference-counted
// interfaces, found by class and interface identifiers, over the simulated camera. The
// settings object is driven by method numbers, as the maker's automation interface is.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Clipboard.h"

#if defined(_WIN32)
#define DC48_EXPORT __declspec(dllexport)
#else
#define DC48_EXPORT __attribute__((visibility("default")))
#endif

namespace dc48 {

using Result = int32_t;
constexpr Result kOk = 0, kFalse = 1;
constexpr Result kFail = int32_t(0x80004005u), kNoInterface = int32_t(0x80004002u), kPointer = int32_t(0x80004003u),
                 kClassNotAvailable = int32_t(0x80040111u), kOutOfMemory = int32_t(0x8007000Eu),
                 kNotFound = int32_t(0x80070002u);
inline bool Failed(Result r) { return r < 0; }

struct Guid {
  uint32_t d1;
  uint16_t d2, d3;
  uint8_t d4[8];
  bool operator==(const Guid& o) const {
    if (d1 != o.d1 || d2 != o.d2 || d3 != o.d3) return false;
    for (int i = 0; i < 8; ++i)
      if (d4[i] != o.d4[i]) return false;
    return true;
  }
};

// The server's class and the interfaces.
inline constexpr Guid kServerClass{0xFB803D0D, 0xEC2B, 0x11D2, {0xA4, 0xB8, 0x00, 0x10, 0x4B, 0xCA, 0xB4, 0xAB}};
inline constexpr Guid kServerInterface{0xFB803D0C, 0xEC2B, 0x11D2, {0xA4, 0xB8, 0x00, 0x10, 0x4B, 0xCA, 0xB4, 0xAB}};
inline constexpr Guid kCamerasInterface{0xFB803D0F, 0xEC2B, 0x11D2, {0xA4, 0xB8, 0x00, 0x10, 0x4B, 0xCA, 0xB4, 0xAB}};
inline constexpr Guid kCameraInterface{0xD930B1A0, 0xEC33, 0x11D2, {0xA4, 0xB8, 0x00, 0x10, 0x4B, 0xCA, 0xB4, 0xAB}};
inline constexpr Guid kSettingsInterface{0x32F259A0, 0xF0C6, 0x11D2, {0xA4, 0xB8, 0x00, 0x10, 0x4B, 0xCA, 0xB4, 0xAB}};
inline constexpr Guid kUnknownInterface{0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

class Unknown {
 public:
  virtual Result QueryInterface(const Guid& iid, void** out) = 0;
  virtual uint32_t AddRef() = 0;
  virtual uint32_t Release() = 0;

  virtual ~Unknown() = default;
};

class Settings : public Unknown {
 public:
  // Getters read `count` values into `values`, setters take them from there. Method 73
  // reads five values at once.
  virtual Result Invoke(int32_t method, int32_t* values, int32_t count) = 0;
};

class Picture;

class Camera : public Unknown {
 public:
  virtual Result Name(char* buffer, size_t size) = 0;
  virtual Result MountPoint(char* buffer, size_t size) = 0;
  virtual Result Kind(int32_t* kind) = 0;
  virtual Result GetSettings(Settings** settings) = 0;
  virtual Result NewPictureFileName(char* buffer, size_t size) = 0;
};

class Enumerator : public Unknown {
 public:
  // kFalse when there is no further item.
  virtual Result Next(Unknown** item) = 0;
};

class Cameras : public Unknown {
 public:
  virtual Result Count(int32_t* count) = 0;
  virtual Result GetEnumerator(Enumerator** enumerator) = 0;
};

// The standard data transfer: a format and a medium holding a movable memory block.
struct FormatEtc {
  uint32_t format;
  uint32_t aspect;  // 1 content
  int32_t index;    // -1 all pages
  uint32_t medium;  // 1 movable memory
};
struct Medium {
  uint32_t kind;
  VdHGlobal global;
};
class DataObject : public Unknown {
 public:
  virtual Result GetData(const FormatEtc& format, Medium* medium) = 0;
};

class Picture : public Unknown {
 public:
  virtual Result GetDataObject(DataObject** data) = 0;
};

class Server : public Unknown {
 public:
  virtual Result GetCameras(Cameras** cameras) = 0;
  // Takes a picture with `camera` into the file `fileName`.
  virtual Result TakePicture(Camera* camera, const char* fileName, Picture** picture) = 0;
};

}  // namespace dc48

extern "C" {
// Creates the server object of that class with that interface.
DC48_EXPORT dc48::Result Dc48CreateInstance(const dc48::Guid* classId, const dc48::Guid* interfaceId, uint32_t context,
                                            void** out);
// For tests: the last values given to a settings method, the objects still alive, the call
// log, and a fresh camera.
DC48_EXPORT int Dc48SimSetting(int32_t method, int32_t* values, int32_t count);
DC48_EXPORT int Dc48SimLiveObjects(void);
DC48_EXPORT const char* Dc48SimCallLog(void);
DC48_EXPORT void Dc48SimReset(void);
}

using Dc48CreateInstanceFunction = dc48::Result (*)(const dc48::Guid*, const dc48::Guid*, uint32_t, void**);
