// The main function of a window test: the offscreen platform unless another is asked for, and
// an application that does not quit when a test closes its last window.
#pragma once

#include <QApplication>
#include <QtTest>

#define SELVANE_QTEST_MAIN(TestClass)                     \
  int main(int argc, char** argv) {                       \
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) { \
      qputenv("QT_QPA_PLATFORM", "offscreen");            \
    }                                                     \
    QApplication app(argc, argv);                         \
    QApplication::setQuitOnLastWindowClosed(false);       \
    TestClass test;                                       \
    return QTest::qExec(&test, argc, argv);               \
  }
