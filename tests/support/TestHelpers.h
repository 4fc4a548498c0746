// Small helpers the window and data tests share.
#pragma once

#include "Database.h"
#include "Errors.h"
#include "Helpers.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <QComboBox>
#include <QDialog>
#include <QTimer>

#include <functional>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace vd::test {

// The first column of the first row as a number (a count(*) and the like).
inline int Count(Database& db, const QString& sql, const Params& params = {}) { return db.scalar(sql, params).toInt(); }

// The message of the VdError the call throws; empty when it throws none.
inline QString FailureText(const std::function<void()>& run) {
  try {
    run();
  } catch (const VdError& e) {
    return e.message();
  }
  return {};
}

// The SHA-256 of a file's bytes (empty when it cannot be read).
inline QByteArray FileHash(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

// A digest of every row of a table (values with their types, rowid order): equal digests mean
// the table was left exactly as it was.
inline QByteArray TableDigest(Database& db, const QString& table) {
  QCryptographicHash hash(QCryptographicHash::Sha256);
  const RowSet rows = db.query(QStringLiteral("SELECT * FROM %1 ORDER BY rowid").arg(table));
  for (int r = 0; r < rows.rowCount(); ++r)
    for (const QVariant& v : rows.row(r)) {
      hash.addData(QByteArray::number(v.isNull() ? -1 : v.typeId()));
      hash.addData(v.typeId() == QMetaType::QByteArray ? v.toByteArray() : v.toString().toUtf8());
      hash.addData("\x1f");
    }
  return hash.result();
}

// Runs a program to its end; its standard output, trimmed, goes to *out.
inline int RunProgram(const QString& program, const QStringList& args, QString* out) {
  QProcess p;
  p.start(program, args);
  p.waitForFinished(60000);
  *out = QString::fromUtf8(p.readAllStandardOutput()).trimmed();
  return p.exitCode();
}

// Leaves the database file as a writer that died in the middle of a transaction leaves it:
// changed pages already in the file and a hot journal beside it (the writer, a child
// process with a tiny cache that has to spill, is killed before its commit).
// A copy of the open database as earlier versions wrote their files: 1,024-byte cipher pages.
inline void WriteSmallPageCopy(Database& db, const QString& target, const QString& key) {
  QFile(target).open(QIODevice::WriteOnly);  // empty: the export below gives it its pages
  db.execScript(QStringLiteral("PRAGMA cipher_default_page_size = %1").arg(kOldFilePageSize));
  db.exec(QStringLiteral("ATTACH DATABASE ? AS smallpages KEY ?"), {target, key});
  db.execScript(QStringLiteral("SELECT sqlcipher_export('smallpages'); DETACH DATABASE smallpages"));
}

inline void LeaveHotJournal(const QString& path, const QString& key) {
  const pid_t child = fork();
  if (child == 0) {
    Database db;
    db.open(path, key);
    db.execScript(
        QStringLiteral("PRAGMA cache_size = 2; BEGIN; UPDATE bmd SET pcid = 'X'; "
                       "UPDATE bm SET xm = xm || '改', zp = zeroblob(20000);"));
    raise(SIGKILL);
  }
  int status = 0;
  waitpid(child, &status, 0);
}

// Chooses the pick-list entry of that code, as the operator would.
inline void Choose(QComboBox* list, const QString& code) {
  for (int i = 0; i < list->count(); ++i)
    if (TextBefore(QStringLiteral("-"), list->itemText(i)) == code) {
      list->setCurrentIndex(i);
      return;
    }
  ADD_FAILURE() << "no entry " << code.toStdString() << " in " << list->objectName().toStdString();
}

// Runs `act` on the next modal dialog as soon as it is shown (a dialog a library opens).
inline void OnNextDialog(std::function<void(QDialog*)> act) {
  auto* timer = new QTimer;
  timer->setInterval(5);
  QObject::connect(timer, &QTimer::timeout, [timer, act] {
    if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
      timer->stop();
      timer->deleteLater();
      act(dialog);
    }
  });
  timer->start();
}

}  // namespace vd::test
