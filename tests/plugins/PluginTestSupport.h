// What the camera plug-in tests share: a folder of their own as the current directory, and
// the simulated camera's fault list.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>
#include <string>

namespace vd::test {

struct InFolder {
  QTemporaryDir dir;
  QString previous = QDir::currentPath();
  InFolder() { QDir::setCurrent(dir.path()); }
  ~InFolder() { QDir::setCurrent(previous); }
  QString path(const QString& name) const { return dir.path() + QLatin1Char('/') + name; }
  void write(const QString& name, const QByteArray& bytes) const {
    QFile f(path(name));
    if (f.open(QIODevice::WriteOnly)) f.write(bytes);
  }
  QByteArray read(const QString& name) const {
    QFile f(path(name));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
};

// Faults for the simulated camera while it lives ("CALL=status,…").
struct Faults {
  explicit Faults(const std::string& list) { setenv("VD_SIMCAM_FAIL", list.c_str(), 1); }
  ~Faults() { unsetenv("VD_SIMCAM_FAIL"); }
};

// The calls the log shows from `from` on.
inline std::string LogSince(const std::string& log, const std::string& from) {
  const size_t at = log.rfind(from);
  return at == std::string::npos ? std::string() : log.substr(at);
}

}  // namespace vd::test
