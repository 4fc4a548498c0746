// Showing and printing reports: the preview window, and printing with or without the
// printer dialog.
#pragma once

#include "Report.h"

#include <functional>

class QWidget;

class QPrinter;

namespace vd::report {

// The preview: every page, zoom, page setup and printing from there. Fields and variables
// the report could not find are named under the pages. With `exportData`, the tool bar also
// offers "导出Excel", which runs it.
void Preview(Report& report, QWidget* parent, const QString& title, const std::function<void()>& exportData = {});

// Prints on the default printer, or on the one chosen in the printer dialog when asked.
// False when the operator cancelled the dialog; ReportError when printing fails.
bool Print(Report& report, bool showDialog, QWidget* parent);
// What the operator is told when the printer is no printer (none installed or none the
// default): empty when it can print.
QString NoPrinterText(const QPrinter& printer);

}  // namespace vd::report
