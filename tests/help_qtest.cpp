// Help works without an installed copy: the page built into the program shows in a window of
// its own, and it tells the truth about what a lock protects.
#include <QTextBrowser>
#include <QtTest>
#include <memory>

#include "desktop/help.h"
#include "qtest_main.h"

class HelpTest : public QObject {
  Q_OBJECT

 private slots:
  void TheBuiltInPageSaysWhatALockDoesNotProtect() {
    std::unique_ptr<QWidget> window(selvane::desktop::NewHelpWindow(nullptr));
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    window->show();
    auto* page = window->findChild<QTextBrowser*>();
    QVERIFY(page != nullptr);
    const QString text = page->toPlainText();
    QVERIFY(text.contains(QStringLiteral("What a lock protects against, and what it does not")));
    QVERIFY(text.contains(QStringLiteral("known-plaintext attack")));
    QVERIFY(text.contains(QStringLiteral("CwvdSooiUybktcDgfHzyvsxj")));
    QVERIFY(text.contains(QStringLiteral("unzip Photos.DirectoryOrFileEncrypeName")));
  }
};

SELVANE_QTEST_MAIN(HelpTest)
#include "help_qtest.moc"
