/*
 * Maps a library status and the number of the step that returned it to the text that is reported.
 * It scans a fixed table in which each row holds one status and one optional text per step column.
 * Several columns share texts through the named constants. A status or column that the table does
 * not cover falls back to a formatted string that carries both numbers.
 */
#include "K29Texts.h"

#include "PluginSupport.h"

namespace vd::k29 {

namespace {

// One status and its nine column texts. The table is searched in order, so the first row with this
// status and a non-null text in the column answers.
struct Row {
  int status;
  const char* text[9];  // columns 1-9; null where the column does not list the status
};

constexpr const char* kBadArg = "BadArgErr";
constexpr const char* kNotConnected = "CameraNotConnected";
constexpr const char* kNoCamera = "No camera connected to the host.";
constexpr const char* kComm = "CommunicationErr";
constexpr const char* kCommLong = "Error communicating with the camera.";
constexpr const char* kNotOpen = "NotOpenErr";
constexpr const char* kNotOpenLong = "Attempted to use camera before it was opened.";
constexpr const char* kByCallback = "Operation terminated by callback function.";
constexpr const char* kNoCard = "Memory card is not inserted in the camera.";
constexpr const char* kInvalidCalling = "Invalid calling parameter found.";

constexpr Row kRows[] = {
    {306, {"SDKVersion", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}},
    {-1000,
     {kBadArg, kBadArg, kBadArg, kBadArg, "Invalid call parameter found.", kInvalidCalling, kInvalidCalling,
      "SC_BadArgErr", kBadArg}},
    {-1002,
     {kNotConnected, kNotConnected, kNotConnected, kNotConnected, kNoCamera, nullptr, kNoCamera, nullptr,
      kNotConnected}},
    {-1003, {"CameraFunctionNotSupported", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}},
    {-1004, {nullptr, nullptr, nullptr, nullptr, kByCallback, kByCallback, nullptr, nullptr, nullptr}},
    {-1006, {nullptr, kComm, kComm, kComm, kCommLong, nullptr, kCommLong, nullptr, kComm}},
    {-1009,
     {nullptr, nullptr, nullptr, nullptr, nullptr,
      "Error occurred during image processing. Check for invalid operation.", nullptr, nullptr, nullptr}},
    {-1011, {"MallocErr", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}},
    {-1013, {nullptr, kNotOpen, kNotOpen, kNotOpen, kNotOpenLong, nullptr, kNotOpenLong, "SC_NoOpenErr", kNotOpen}},
    {-1016, {"ReOpenErr", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}},
    {-1020, {"SystemErr", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}},
    {-1022, {nullptr, nullptr, nullptr, "MemoryFullErr", nullptr, nullptr, nullptr, nullptr, nullptr}},
    {-1027, {nullptr, nullptr, nullptr, "CardNotInserted", kNoCard, nullptr, kNoCard, nullptr, nullptr}},
    {-1028,
     {nullptr, nullptr, nullptr, nullptr, nullptr, "Native image is not created by a DC220/DC260/DC265/DC290 camera.",
      nullptr, nullptr, nullptr}},
};

}  // namespace

// A column outside 1..9 skips the search. Example: status -1006 in column 5 gives the long
// communication text. Column 1 is null for -1006, so it gives "Not Defined Return NO!!(1)--1006".
std::string StatusText(int status, int column) {
  if (column >= 1 && column <= 9)
    for (const Row& row : kRows)
      if (row.status == status && row.text[column - 1]) return row.text[column - 1];
  return plugin::Format("Not Defined Return NO!!(%d)-%d", column, status);
}

}  // namespace vd::k29
