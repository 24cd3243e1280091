// The About box tells the truth about the program it belongs to: the version it was built as,
// the system it runs on and its licence.
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QtTest>

#include "desktop/about_dialog.h"
#include "qtest_main.h"

using selvane::desktop::AboutDialog;

namespace {

// The version the build was configured with, as CMake keeps it.
QString BuildVersion() {
  QFile cache(QStringLiteral(SELVANE_BINARY_DIR "/CMakeCache.txt"));
  if (!cache.open(QIODevice::ReadOnly)) return {};
  static const QRegularExpression line(QStringLiteral(R"(^CMAKE_PROJECT_VERSION:STATIC=(.+)$)"),
                                       QRegularExpression::MultilineOption);
  return line.match(QString::fromUtf8(cache.readAll())).captured(1).trimmed();
}

QString AllText(const QWidget& dialog) {
  QStringList texts;
  for (const QLabel* label : dialog.findChildren<QLabel*>()) texts << label->text();
  return texts.join(QLatin1Char('\n'));
}

}  // namespace

class AboutDialogTest : public QObject {
  Q_OBJECT

 private slots:
  void ShowsTheBuildsVersionLinuxAndTheLicence() {
    const QString version = BuildVersion();
    QVERIFY(!version.isEmpty());
    AboutDialog dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QCOMPARE(dialog.versionLabel()->text(), version);
    QCOMPARE(dialog.systemLabel()->text(), QStringLiteral("Linux"));
    QVERIFY(dialog.licenceLabel()->text().contains(QStringLiteral("GNU General Public License")));
    QVERIFY(dialog.licenceLabel()->text().contains(QStringLiteral("version 3 or later")));
    QVERIFY(dialog.versionLabel()->isVisible());
    // Only facts the build knows: no fixed release date, no system it does not run on.
    const QString text = AllText(dialog);
    for (const char* stale : {"Windows", "Release Date"}) {
      QVERIFY2(!text.contains(QLatin1String(stale)), qPrintable(text));
    }
    // Labels, not a scrolled memo.
    QVERIFY(dialog.findChildren<QPlainTextEdit*>().isEmpty());
  }

  void OkClosesIt() {
    AboutDialog dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QVERIFY(dialog.okButton()->isDefault());
    QTest::mouseClick(dialog.okButton(), Qt::LeftButton);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QVERIFY(!dialog.isVisible());
  }
};

SELVANE_QTEST_MAIN(AboutDialogTest)
#include "about_dialog_qtest.moc"
