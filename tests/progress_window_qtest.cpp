// The progress window over a lock and an unlock of a tree of some thousands of small files: the
// bar moves through every step instead of filling with the writing alone, and Cancel, pressed
// while the window shows each step, stops the operation at its next safe point, with nothing of
// the tree lost and one message that says what state it left.
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QtTest>
#include <filesystem>
#include <memory>

#include "desktop/main_window.h"
#include "desktop/progress_window.h"
#include "fresh_start.h"
#include "locker/lock_names.h"
#include "password/password_store.h"
#include "qtest_main.h"
#include "scripted_user.h"
#include "test_support.h"
#include "tree_snapshot.h"
#include "window_driver.h"

using selvane::desktop::MainWindow;
using selvane::desktop::ProgressWindow;
using selvane::test::ScriptedUser;
namespace fs = std::filesystem;

namespace {

// Looks the command up by its object name; a missing name gives a null pointer.
QAction* Command(MainWindow& form, const char* name) {
  return form.findChild<QAction*>(QString::fromLatin1(name));
}

// 3,000 small files in 30 folders: enough work in every step for a click to land inside it.
void MakeManySmallFiles(const std::string& root) {
  // File contents begin with the file's number and carry 200 to 893 padding bytes, so no two files
  // are alike and any swap or loss shows in a snapshot.
  for (int folder = 0; folder < 30; ++folder) {
    for (int file = 0; file < 100; ++file) {
      selvane::test::WriteFileText(
          root + "/part" + std::to_string(folder) + "/file" + std::to_string(file) + ".txt",
          "file " + std::to_string(folder * 100 + file) + " of the tree\n" +
              std::string(static_cast<size_t>(200 + file * 7), 'x'));
    }
  }
}

// Presses Cancel, once, as soon as the progress window shows `step` with the bar at
// `from_percent` or beyond.
class CancelAt : public QObject {
 public:
  // Only a report that shows the step name followed by a colon counts. The bar must also be at or
  // past from_percent, so the click lands inside the step and not at its first report.
  CancelAt(ProgressWindow* window, QString step, int from_percent) {
    connect(window, &ProgressWindow::reportShown, this, [=, this]() {
      if (pressed || window->progressBar()->value() < from_percent) return;
      if (!window->stepLabel()->text().startsWith(step + QLatin1Char(':'))) return;
      pressed = true;
      QTest::mouseClick(window->cancelButton(), Qt::LeftButton);
    });
  }
  // Read by each test to confirm the click happened before the operation ended.
  bool pressed = false;
};

// The archive of a locked folder is its name with the locker's folder extension, beside it.
std::string ArchiveOf(const std::string& folder, const std::string& name) {
  return folder + "/" + name + std::string(selvane::locker::kFolderExtension);
}

}  // namespace

class ProgressWindowTest : public QObject {
  Q_OBJECT

 private slots:
  // Each test starts from fresh settings and a new tree. The snapshot is what every cancel must
  // leave untouched.
  void init() {
    config_ = std::make_unique<selvane::test::FreshStart>();
    dir_ = std::make_unique<selvane::test::TempDir>();
    MakeManySmallFiles(Data());
    before_ = selvane::test::Snapshot(Data());
  }
  void cleanup() {
    dir_.reset();
    config_.reset();
  }

  // Writing takes the bar to 45, the read-back to 90, the deletion to 100; the figure never
  // goes back, and each step shows its name, the item and its counts.
  void TheBarMovesThroughEveryStep_data() {
    QTest::addColumn<bool>("lock");
    QTest::newRow("lock") << true;
    QTest::newRow("unlock") << false;
  }
  // For an unlock, the tree is first locked with a separate scripted user, then the listing is
  // reread so the archive can be clicked.
  void TheBarMovesThroughEveryStep() {
    QFETCH(bool, lock);
    MainWindow form;
    Open(form);
    if (!lock) {
      ScriptedUser locked;
      locked.Answer();
      QVERIFY(selvane::test::ClickItem(form, QStringLiteral("Data")));
      Command(form, "Lock1")->trigger();
      QTRY_VERIFY(locked.Done());
      QVERIFY(selvane::test::Reread(form));
    }
    ProgressWindow* window = form.progressWindow();
    QStringList steps;
    QList<int> starts;
    int last = -1;
    bool backwards = false;
    bool counted = true;
    // Records each report: whether the bar ever moved down, whether every report of a counted step
    // shows "x of y" in its count label, and the bar value at which each new step label first
    // appeared. Putting in place, and Checking during an unlock, are single acts and are exempt
    // from counting.
    connect(window, &ProgressWindow::reportShown, this, [&]() {
      const int value = window->progressBar()->value();
      backwards |= value < last;
      last = value;
      const QString step = window->stepLabel()->text();
      const bool one_act = step.startsWith(QStringLiteral("Putting in place")) ||
                           (!lock && step.startsWith(QStringLiteral("Checking")));
      counted &= one_act || window->countLabel()->text().contains(QStringLiteral(" of "));
      if (steps.isEmpty() || steps.last() != step) {
        steps << step;
        starts << value;
      }
    });
    ScriptedUser user;
    user.Answer();
    if (lock) {
      QVERIFY(selvane::test::ClickItem(form, QStringLiteral("Data")));
      Command(form, "Lock1")->trigger();
    } else {
      QVERIFY(selvane::test::ClickItem(
          form, QStringLiteral("Data") + QLatin1String(selvane::locker::kFolderExtension)));
      Command(form, "Unlock1")->trigger();
    }
    QTRY_VERIFY(user.Done());
    // Exactly one message must end the operation.
    QCOMPARE(user.texts.size(), 1);
    QVERIFY(!backwards);
    QVERIFY(counted);
    QCOMPARE(last, 100);
    if (lock) {
      QCOMPARE(steps,
               (QStringList{QStringLiteral("Writing: Data"), QStringLiteral("Checking: Data"),
                            QStringLiteral("Removing the original: Data")}));
      // Lock steps start at 0, 45 and 90; unlock steps at 0, 85 and 95.
      QCOMPARE(starts, (QList<int>{0, 45, 90}));
    } else {
      QCOMPARE(steps,
               (QStringList{QStringLiteral("Extracting: Data"), QStringLiteral("Checking: Data"),
                            QStringLiteral("Putting in place: Data")}));
      QCOMPARE(starts, (QList<int>{0, 85, 95}));
    }
  }

  void CancelStopsALockAtEachStep_data() {
    QTest::addColumn<QString>("step");
    QTest::addColumn<int>("from");
    QTest::addColumn<QString>("says");
    // Each percentage lies inside its step's share of the bar: 10 within writing (0 to 45), 60
    // within checking (45 to 90), 93 within removal (90 to 100).
    QTest::newRow("writing") << QStringLiteral("Writing") << 10
                             << QStringLiteral("\"Data\" is intact and no archive was made.");
    QTest::newRow("checking") << QStringLiteral("Checking") << 60
                              << QStringLiteral("\"Data\" is intact and no archive was made.");
    QTest::newRow("removing") << QStringLiteral("Removing the original") << 93
                              << QStringLiteral("is complete and verified");
  }

  void CancelStopsALockAtEachStep() {
    QFETCH(QString, step);
    QFETCH(int, from);
    QFETCH(QString, says);
    MainWindow form;
    Open(form);
    CancelAt cancel(form.progressWindow(), step, from);
    ScriptedUser user;
    user.Answer();
    QVERIFY(selvane::test::ClickItem(form, QStringLiteral("Data")));
    Command(form, "Lock1")->trigger();
    QTRY_VERIFY(user.Done());
    QVERIFY(cancel.pressed);
    QCOMPARE(user.errors, QStringList());
    QCOMPARE(user.texts.size(), 1);
    QVERIFY2(user.texts[0].startsWith(QStringLiteral("Stopped on request.")) &&
                 user.texts[0].contains(says),
             qPrintable(user.texts[0]));
    // The progress window closes once the operation has stopped.
    QVERIFY(!form.progressWindow()->isVisible());

    const std::string archive = ArchiveOf(dir_->path(), "Data");
    if (step != QStringLiteral("Removing the original")) {
      QVERIFY(selvane::test::Snapshot(Data()) == before_);
      QVERIFY(!fs::exists(archive));
    } else {
      // The archive is whole; what the deletion reached is gone, the rest is as it was.
      const std::string out = dir_->path() + "/out";
      // The archive must open with the stored password and give back the whole tree, apart from
      // modes.
      QVERIFY(selvane::test::ExtractWithReader(archive, out, selvane::password::ArchivePassword()) >
              0);
      QVERIFY(selvane::test::WithoutModes(selvane::test::Snapshot(out + "/Data")) ==
              selvane::test::WithoutModes(before_));
      const auto left = selvane::test::Snapshot(Data());
      QVERIFY(!left.empty());
      // The deletion has begun, so fewer items remain; each one left must match its state before
      // the lock.
      QVERIFY(left.size() < before_.size());
      for (const auto& [name, item] : left) QVERIFY(before_.at(name) == item);
    }
    // Apart from Data, the archive and the extraction folder "out" appear only when the removal
    // step was reached.
    QCOMPARE(Names(), Expected(step == QStringLiteral("Removing the original")));
  }

  void CancelStopsAnUnlockAtEachStep_data() {
    QTest::addColumn<QString>("step");
    QTest::addColumn<int>("from");
    // 30 falls within extraction (0 to 85), 85 at the start of checking (85 to 95), 95 at putting
    // in place (95 to 100).
    QTest::newRow("extracting") << QStringLiteral("Extracting") << 30;
    QTest::newRow("checking") << QStringLiteral("Checking") << 85;
    QTest::newRow("putting in place") << QStringLiteral("Putting in place") << 95;
  }

  void CancelStopsAnUnlockAtEachStep() {
    QFETCH(QString, step);
    QFETCH(int, from);
    MainWindow form;
    Open(form);
    {
      ScriptedUser locked;
      locked.Answer();
      QVERIFY(selvane::test::ClickItem(form, QStringLiteral("Data")));
      Command(form, "Lock1")->trigger();
      QTRY_VERIFY(locked.Done());
      QCOMPARE(locked.texts, QStringList{QStringLiteral("Successfully locked!")});
    }
    const std::string archive = ArchiveOf(dir_->path(), "Data");
    // The archive's bytes are kept to show that a cancelled unlock leaves the archive unchanged.
    const std::string archived = selvane::test::ReadFileText(archive);
    QVERIFY(selvane::test::Reread(form));

    CancelAt cancel(form.progressWindow(), step, from);
    ScriptedUser user;
    user.Answer();
    QVERIFY(selvane::test::ClickItem(
        form, QStringLiteral("Data") + QLatin1String(selvane::locker::kFolderExtension)));
    Command(form, "Unlock1")->trigger();
    QTRY_VERIFY(user.Done());
    QVERIFY(cancel.pressed);
    QCOMPARE(user.texts.size(), 1);
    QVERIFY2(user.texts[0] == QStringLiteral("Stopped on request. The archive "
                                             "\"Data.DirectoryOrFileEncrypeName\" is unchanged "
                                             "and nothing was unlocked."),
             qPrintable(user.texts[0]));
    QVERIFY(!form.progressWindow()->isVisible());
    QVERIFY(selvane::test::ReadFileText(archive) == archived);
    // Only the archive remains; no Data folder was put in place.
    QCOMPARE(Names(), QStringList{QStringLiteral("Data.DirectoryOrFileEncrypeName")});
  }

  // Escape is Cancel: it stops the operation instead of hiding the window.
  void EscapeCancels() {
    MainWindow form;
    Open(form);
    bool pressed = false;
    // Watches the bar itself rather than reportShown; the first value of 10 or more triggers a
    // single Escape.
    connect(form.progressWindow()->progressBar(), &QProgressBar::valueChanged, this,
            [&](int value) {
              if (pressed || value < 10) return;
              pressed = true;
              QTest::keyClick(form.progressWindow(), Qt::Key_Escape);
            });
    ScriptedUser user;
    user.Answer();
    QVERIFY(selvane::test::ClickItem(form, QStringLiteral("Data")));
    Command(form, "Lock1")->trigger();
    QTRY_VERIFY(user.Done());
    QVERIFY(pressed);
    QVERIFY2(user.texts.value(0).startsWith(QStringLiteral("Stopped on request.")),
             qPrintable(user.texts.value(0)));
    // The tree must be unchanged, as after a cancel during writing.
    QVERIFY(selvane::test::Snapshot(Data()) == before_);
  }

 private:
  std::string Data() const { return dir_->path() + "/Data"; }

  void Open(MainWindow& form) {
    selvane::test::ShowPastGate(form);
    // The refresh timer is stopped before navigating to the temp folder; the unlock tests call
    // Reread themselves to see the new archive.
    form.refreshTimer()->stop();
    QVERIFY(selvane::test::GoTo(form, QString::fromStdString(dir_->path())));
  }

  // Top-level names of the temp folder, sorted, so they can be compared with Expected.
  QStringList Names() const {
    QStringList names;
    for (const auto& entry : fs::directory_iterator(dir_->path())) {
      names << QString::fromStdString(entry.path().filename().string());
    }
    names.sort();
    return names;
  }

  // Sorted like Names, so the two lists compare equal regardless of listing order.
  static QStringList Expected(bool archive) {
    QStringList names{QStringLiteral("Data")};
    if (archive)
      names << QStringLiteral("Data.DirectoryOrFileEncrypeName") << QStringLiteral("out");
    names.sort();
    return names;
  }

  // Fresh settings for each test; reset after the temp folder in cleanup.
  std::unique_ptr<selvane::test::FreshStart> config_;
  std::unique_ptr<selvane::test::TempDir> dir_;
  // The tree as made in init; cancels before the removal step must leave Data equal to it.
  selvane::test::TreeSnapshot before_;
};

SELVANE_QTEST_MAIN(ProgressWindowTest)
#include "progress_window_qtest.moc"
