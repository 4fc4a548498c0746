// Test entry point: a Qt application (offscreen) around GoogleTest, with the locale the
// program uses.
#include <QApplication>
#include <QFile>
#include <QLocale>

#include <gtest/gtest.h>

namespace {

// In a run against the throw-away database server (VD_TEST_SERVER_DIR), every test is
// skipped, saying why, where the server could not be had.
class ServerRun : public ::testing::Environment {
 public:
  void SetUp() override {
    const QString dir = qEnvironmentVariable("VD_TEST_SERVER_DIR");
    if (dir.isEmpty()) return;
    QFile why(dir + QStringLiteral("/unavailable"));
    if (why.open(QIODevice::ReadOnly)) GTEST_SKIP() << "no test server: " << why.readAll().trimmed().constData();
    if (!QFile::exists(dir + QStringLiteral("/url"))) GTEST_SKIP() << "no test server started in " << dir.toStdString();
  }
};

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new ServerRun);
  return RUN_ALL_TESTS();
}
