// Excel 97-2003 workbooks, read by the vdxlsread program beside this one (see
// xlsread/XlsStream.h).
#pragma once

#include "Workbook.h"

namespace vd {

// The reading program that ships beside the running program.
QString XlsReadProgram();
// Opens a sheet (counted from 0) through `program` (the shipped one when empty).
std::unique_ptr<SheetReader> OpenXlsSheet(const QString& path, const QString& program = {}, int index = 0);

}  // namespace vd
