// The stream in which the Excel 97-2003 reading program hands a sheet to its caller. FreeXL
// reads such workbooks; it does so in a process of its own, so that a damaged or crafted file
// can at worst end that process, never the program that asked.
//
// All numbers are little-endian.
//   "VDXLS2\n"
//   'O' rows:u32 columns:u32 sheets:u32 name:u32+bytes
//                                 the sheet asked for is open (its dimensions, a hint), with
//                                 the workbook's number of sheets and the sheet's name (UTF-8)
//   'F' code:i32                  the workbook cannot be opened (FreeXL's error code)
//   'P'                           the workbook is protected by a password
//   'R' cells:u32 cell...         one row; a cell is a kind byte and its value:
//        'E'                      empty
//        'N' value:f64            a number
//        'T' length:u32 bytes     text (UTF-8)
//        'D' length:u32 bytes     a date or date-time as FreeXL writes it ("yyyy-mm-dd ...")
//   'Z'                           the end of the sheet
#pragma once

#include <cstdint>

namespace vd::xlsstream {

inline constexpr char kMagic[] = "VDXLS2\n";
inline constexpr int kMagicLength = 7;
inline constexpr uint32_t kMostColumns = 256;              // columns of an Excel 97-2003 sheet
inline constexpr uint32_t kLongestText = 4 * 1024 * 1024;  // far beyond Excel's 32,767 characters

}  // namespace vd::xlsstream
