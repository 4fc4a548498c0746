// A workspace in a temporary directory with its own encrypted database, the data
// module open on it, and the process globals pointing at it.
#pragma once

#include "Clock.h"
#include "DataModule.h"
#include "ScriptedPrompter.h"

#include <QHash>
#include <QTemporaryDir>

#include <memory>

namespace vd::test {

class TestWorkspace {
 public:
  // Creates the database; with `dictionaries` the demo dictionaries and, with `batch`,
  // one batch row are loaded into it and into the globals.
  // Where the database is: the run's choice (the throw-away server in a server run), or
  // always the workspace's own file.
  enum class Store { AsRun, File };
  explicit TestWorkspace(bool dictionaries = true, bool batch = true, Store store = Store::AsRun);
  ~TestWorkspace();

  QString dir() const;  // with trailing "/"
  QString path(const QString& relative) const;
  TvdDataModule& dm() { return *dm_; }
  Database& db() { return dm_->db(); }
  ScriptedPrompter& prompter() { return prompter_; }
  void addApplicants(int count, int photoBytes = 0, unsigned seed = 1);
  // One applicant of the batch with the given columns (the rest empty, major "201001"
  // unless given); returns its id.
  QString addApplicant(const QHash<QString, QString>& columns);
  // A separate encrypted database file of the same schema inside the workspace.
  QString makeOtherDatabase(const QString& name, int applicants, unsigned seed, const QString& key = {});
  void writeFile(const QString& relative, const QByteArray& bytes) const;
  // Whether the workspace works on the throw-away database server (a run with
  // VD_TEST_SERVER_DIR), and that server's database for it.
  bool onServer() const { return !serverDatabase_.isEmpty(); }
  QString serverUrl() const;
  // Opens another connection to the workspace's database, as another station or process does.
  void openStation(Database& db);

  // The throw-away server of a server run: its address (database "postgres") and password;
  // empty outside such a run.
  static QString TestServerUrl(const QString& database = QStringLiteral("postgres"));
  static QString TestServerPassword();
  // A new empty database on it; dropped by DropServerDatabase.
  static QString CreateServerDatabase();
  static void DropServerDatabase(const QString& name);

 private:
  // Rules that depend on the date see a fixed day inside the demo batch's validity.
  ScopedClock clock_{QDateTime(QDate(2026, 6, 15), QTime(10, 0))};
  QTemporaryDir temp_;
  ScriptedPrompter prompter_;
  std::unique_ptr<ScopedPrompter> scope_;
  std::unique_ptr<TvdDataModule> dm_;
  QString serverDatabase_;
};

// A gauge that has the server drop the workspace's connection once the work has stepped `at`
// times (another session ends it, as a cable pulled out would).
class ConnectionCutAt : public RecordingProgress {
 public:
  ConnectionCutAt(TestWorkspace& ws, int at)
      : backend_(ws.db().scalar(QStringLiteral("SELECT pg_backend_pid()"))), at_(at) {
    killer_.openServer(ws.serverUrl());
  }
  void step(int by) override {
    RecordingProgress::step(by);
    if (position == at_) killer_.scalar(QStringLiteral("SELECT pg_terminate_backend(?::int)"), {backend_});
  }

 private:
  Database killer_;
  QVariant backend_;
  int at_;
};

}  // namespace vd::test
