// Test entry point: a Qt application (offscreen) around GoogleTest, with the locale the
// program uses.
#include <QApplication>
#include <QLocale>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
