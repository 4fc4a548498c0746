// What vdcli's commands share: their output lines and an invocation's arguments.
#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include <cstdio>

namespace vd::cli {

// A line of the command's result, on standard output.
inline void Print(const QString& text) { std::printf("%s\n", text.toUtf8().constData()); }
// A line of information, progress or error, on standard error.
inline void Err(const QString& text) { std::fprintf(stderr, "%s\n", text.toUtf8().constData()); }

// One invocation: the command's own arguments and its options.
struct Options {
  QStringList args;               // after the command's words
  QHash<QString, QString> named;  // options of the command (flags carry "1")
};

}  // namespace vd::cli
