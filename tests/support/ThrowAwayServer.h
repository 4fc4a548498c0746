// A PostgreSQL cluster of its own in a temporary folder for as long as the object lives
// (initdb and pg_ctl of Debian's postgresql; as the user "postgres" when the tests run as
// root, which the server refuses to run as). Tests that need it skip, saying why, where the
// binaries are missing or the cluster does not start.
#pragma once

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace vd::test {

// A local port nobody listens on at the moment of asking (0 when none can be had).
inline int FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  close(fd);
  return port;
}

class ThrowAwayServer {
 public:
  static constexpr const char* kUser = "vdtest";

  ThrowAwayServer() {
    QStringList versions = QDir(QStringLiteral("/usr/lib/postgresql")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    std::sort(versions.begin(), versions.end(),
              [](const QString& a, const QString& b) { return a.toInt() < b.toInt(); });
    for (const QString& v : versions)
      if (QFileInfo(QStringLiteral("/usr/lib/postgresql/%1/bin/initdb").arg(v)).isExecutable())
        bin_ = QStringLiteral("/usr/lib/postgresql/%1/bin/").arg(v);
    if (bin_.isEmpty()) {
      reason_ = QStringLiteral("PostgreSQL is not installed (postgresql)");
      return;
    }
    if (!dir_.isValid()) {
      reason_ = QStringLiteral("no temporary folder");
      return;
    }
    if (geteuid() == 0) {
      const passwd* pw = getpwnam("postgres");
      if (!pw || chown(dir_.path().toLocal8Bit().constData(), pw->pw_uid, pw->pw_gid) != 0) {
        reason_ = QStringLiteral("no user postgres to run the server as");
        return;
      }
      asPostgres_ = true;
    }
    // A password of this run's own: the cluster listens on the machine's loopback.
    for (int i = 0; i < 4; ++i) password_ += QString::number(QRandomGenerator::system()->generate64(), 36);
    QFile pw(dir_.filePath(QStringLiteral("pw")));
    if (!pw.open(QIODevice::WriteOnly) || pw.write(password_.toLatin1()) < 0) {
      reason_ = QStringLiteral("cannot write the password file");
      return;
    }
    pw.close();
    pw.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
    if (!run(QStringLiteral("initdb"),
             {QStringLiteral("-D"), data(), QStringLiteral("-U"), QString::fromLatin1(kUser),
              QStringLiteral("--pwfile=") + pw.fileName(), QStringLiteral("--auth-local=trust"),
              QStringLiteral("--auth-host=scram-sha-256"), QStringLiteral("-E"), QStringLiteral("UTF8"),
              QStringLiteral("--locale=C")})) {
      reason_ = QStringLiteral("initdb failed: ") + output_;
      return;
    }
    port_ = FreePort();
    if (port_ == 0) {
      reason_ = QStringLiteral("no free port");
      return;
    }
    start();
  }

  ~ThrowAwayServer() { stop(); }

  bool running() const { return running_; }
  const QString& reason() const { return reason_; }
  // The URL of a database of the cluster (the password is given apart).
  QString url(const QString& database = QStringLiteral("postgres")) const {
    return QStringLiteral("postgresql://127.0.0.1:%1/%2?user=%3").arg(port_).arg(database, QString::fromLatin1(kUser));
  }
  int port() const { return port_; }
  const QString& password() const { return password_; }

  void start() {
    if (bin_.isEmpty() || port_ == 0) return;
    running_ = run(QStringLiteral("pg_ctl"),
                   {QStringLiteral("-D"), data(), QStringLiteral("-l"), dir_.filePath(QStringLiteral("log")),
                    QStringLiteral("-w"), QStringLiteral("-t"), QStringLiteral("60"), QStringLiteral("-o"),
                    QStringLiteral("-F -k %1 -p %2 -c listen_addresses=127.0.0.1").arg(dir_.path()).arg(port_),
                    QStringLiteral("start")});
    if (!running_) reason_ = QStringLiteral("the server did not start: ") + output_;
  }
  void stop() {
    if (!running_) return;
    run(QStringLiteral("pg_ctl"), {QStringLiteral("-D"), data(), QStringLiteral("-m"), QStringLiteral("immediate"),
                                   QStringLiteral("-w"), QStringLiteral("stop")});
    running_ = false;
  }

 private:
  QString data() const { return dir_.filePath(QStringLiteral("data")); }
  bool run(const QString& tool, const QStringList& args) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    // The server keeps the real time when the tests run with a moved clock (faketime): under
    // it the server's own timers (lock_timeout) never fire.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"LD_PRELOAD", "FAKETIME", "FAKETIME_NO_CACHE", "DONT_FAKE_MONOTONIC"})
      environment.remove(QString::fromLatin1(name));
    p.setProcessEnvironment(environment);
    if (asPostgres_)
      p.start(QStringLiteral("runuser"),
              QStringList{QStringLiteral("-u"), QStringLiteral("postgres"), QStringLiteral("--"), bin_ + tool} + args);
    else
      p.start(bin_ + tool, args);
    const bool done = p.waitForFinished(120000);
    output_ = QString::fromLocal8Bit(p.readAll()).trimmed().right(400);
    return done && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
  }

  QTemporaryDir dir_{QDir::tempPath() + QStringLiteral("/vd-pg-XXXXXX")};
  QString bin_, reason_, output_, password_;
  int port_ = 0;
  bool asPostgres_ = false, running_ = false;
};

}  // namespace vd::test
