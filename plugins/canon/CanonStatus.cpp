/*
 * Turns the camera library's 32-bit status values into readable text, and converts compensation
 * steps to camera codes and back. StatusText takes a module index from bits 24–30 and an error
 * number from the low 16 bits, and looks each up in its own table. When either is not found, it
 * falls back to the status in hex. CodeOfStep and StepOfCode are inverses over the 21-entry kCodes
 * table.
 */
#include "CanonStatus.h"

#include "PluginSupport.h"

namespace vd::canon {

namespace {

// One known error number and the name shown for it.
struct Name {
  uint16_t number;
  const char* name;
};

// Searched linearly by the low 16 bits of a status; a number that is not listed is shown in hex
// instead.
constexpr Name kErrors[] = {
    {1, "UNIMPLEMENTED"},
    {2, "INTERNAL_ERROR"},
    {3, "MEM_ALLOC_FAILED"},
    {4, "MEM_FREE_FAILED"},
    {5, "OPERATION_CANCELLED"},
    {6, "INCOMPATIBLE_VERSION"},
    {7, "NOT_SUPPORTED"},
    {8, "UNEXPECTED_EXCEPTION"},
    {9, "PROTECTION_VIOLATION"},
    {10, "MISSING_SUBCOMPONENT"},
    {11, "SELECTION_UNAVAILABLE"},
    {32, "FILE_IO_ERROR"},
    {33, "FILE_TOO_MANY_OPEN"},
    {34, "FILE_NOT_FOUND"},
    {35, "FILE_OPEN_ERROR"},
    {36, "FILE_CLOSE_ERROR"},
    {37, "FILE_SEEK_ERROR"},
    {38, "FILE_TELL_ERROR"},
    {39, "FILE_READ_ERROR"},
    {40, "FILE_WRITE_ERROR"},
    {41, "FILE_PERMISSION_ERROR"},
    {42, "FILE_DISK_FULL_ERROR"},
    {43, "FILE_ALREADY_EXISTS"},
    {44, "FILE_FORMAT_UNRECOGNIZED"},
    {45, "FILE_DATA_CORRUPT"},
    {46, "FILE_NAMING_NA"},
    {64, "DIR_NOT_FOUND"},
    {65, "DIR_IO_ERROR"},
    {66, "DIR_ENTRY_NOT_FOUND"},
    {67, "DIR_ENTRY_EXISTS"},
    {68, "DIR_NOT_EMPTY"},
    {80, "PROPERTIES_UNAVAILABLE"},
    {81, "PROPERTIES_MISMATCH"},
    {83, "PROPERTIES_NOT_LOADED"},
    {96, "INVALID_PARAMETER"},
    {97, "INVALID_HANDLE"},
    {98, "INVALID_POINTER"},
    {99, "INVALID_INDEX"},
    {100, "INVALID_LENGTH"},
    {101, "INVALID_FN_POINTER"},
    {102, "INVALID_SORT_FN"},
    {128, "DEVICE_NOT_FOUND"},
    {129, "DEVICE_BUSY"},
    {130, "DEVICE_INVALID"},
    {131, "DEVICE_EMERGENCY"},
    {132, "DEVICE_MEMORY_FULL"},
    {133, "DEVICE_INTERNAL_ERROR"},
    {134, "DEVICE_INVALID_PARAMETER"},
    {135, "DEVICE_NO_DISK"},
    {136, "DEVICE_DISK_ERROR"},
    {137, "DEVICE_CF_GATE_CHANGED"},
    {138, "DEVICE_DIAL_CHANGED"},
    {139, "DEVICE_NOT_INSTALLED"},
    {140, "DEVICE_STAY_AWAKE"},
    {141, "DEVICE_NOT_RELEASED"},
    {160, "STREAM_IO_ERROR"},
    {161, "STREAM_NOT_OPEN"},
    {162, "STREAM_ALREADY_OPEN"},
    {163, "STREAM_OPEN_ERROR"},
    {164, "STREAM_CLOSE_ERROR"},
    {165, "STREAM_SEEK_ERROR"},
    {166, "STREAM_TELL_ERROR"},
    {167, "STREAM_READ_ERROR"},
    {168, "STREAM_WRITE_ERROR"},
    {169, "STREAM_PERMISSION_ERROR"},
    {170, "STREAM_COULDNT_BEGIN_THREAD"},
    {171, "STREAM_BAD_OPTIONS"},
    {172, "STREAM_END_OF_STREAM"},
    {192, "COMM_PORT_IS_IN_USE"},
    {193, "COMM_DISCONNECTED"},
    {194, "COMM_DEVICE_INCOMPATIBLE"},
    {195, "COMM_BUFFER_FULL"},
    {196, "COMM_USB_BUS_ERR"},
    {208, "USB_DEVICE_LOCK_ERROR"},
    {209, "USB_DEVICE_UNLOCK_ERROR"},
    {224, "STI_UNKNOWN_ERROR"},
    {225, "STI_INTERNAL_ERROR"},
    {226, "STI_DEVICE_CREATE_ERROR"},
    {227, "STI_DEVICE_RELEASE_ERROR"},
    {228, "DEVICE_NOT_LAUNCHED"},
    {240, "ENUM_NA"},
    {241, "INVALID_FN_CALL"},
    {242, "HANDLE_NOT_FOUND"},
    {243, "INVALID_ID"},
    {245, "LAST_GENERIC_ERROR_PLUS_ONE"},
};

// Indexed by module - 1, so module 1 is CLIENT and module 12 is CDSDK.
constexpr const char* kModules[] = {"CLIENT",
                                    "LLSDK",
                                    "HLSDK",
                                    "PROPERTY_PARSING",
                                    "VIEW_DEVELOPMENT",
                                    "VIEW_DECODING",
                                    "COLOR_MAPPING",
                                    "PICTURE_COLLECTION",
                                    "SETUP",
                                    "IWRAP",
                                    "PSUSD",
                                    "CDSDK"};

// Steps +10 … -10.
constexpr uint16_t kCodes[21] = {0, 3, 4, 5, 8, 11, 13, 16, 19, 21, 24, 27, 29, 32, 35, 37, 40, 43, 44, 45, 48};

}  // namespace

std::string StatusText(uint32_t status) {
  if (status == 0) return "成功完成指定操作!";
  // Masking with 0x7F drops bit 31. For example, 0x02000081 gives module 2, which is LLSDK, and
  // number 0x81 = 129, which is DEVICE_BUSY, so the text is "模块：LLSDK    错误：DEVICE_BUSY!". Module
  // 0, or any module above 12, starts the text with the whole status in hex.
  const uint32_t module = (status >> 24) & 0x7F;
  std::string text = module >= 1 && module <= 12 ? std::string("模块：") + kModules[module - 1]
                                                 : plugin::Format("错误代码：0x%08X", status);
  // Bits 16–23 are not used.
  const uint16_t number = uint16_t(status & 0xFFFF);
  for (const Name& e : kErrors)
    if (e.number == number) return text + "    错误：" + e.name + "!";
  // When both lookups fail, the same hex code appears twice in the text.
  return text + plugin::Format("    错误代码：0x%08X!", status);
}

// Clamps the step to ±10, then indexes the table from its top end. Step 10 gives index 0 and code
// 0, step 0 gives index 10 and code 24, and step -10 gives index 20 and code 48.
uint16_t CodeOfStep(int step) {
  if (step > 10) step = 10;
  if (step < -10) step = -10;
  return kCodes[10 - step];
}

// The codes are all different, so at most one index matches; on false, *step is left as it was.
bool StepOfCode(uint16_t code, int* step) {
  for (int i = 0; i < 21; ++i)
    if (kCodes[i] == code) {
      *step = 10 - i;
      return true;
    }
  return false;
}

}  // namespace vd::canon
