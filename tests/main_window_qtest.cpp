// The main window driven as a user drives it: clicks in the list enable the commands, LOCK and
// UNLOCK work on a scratch folder with their message boxes answered, the settings dialog
// changes the list at once, and the list re-reads its folder when the user comes back.
#include <QAction>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QTreeView>
#include <QWindow>
#include <QtTest>
#include <filesystem>
#include <memory>

#include "desktop/desktop_icons.h"
#include "desktop/folder_browser_view.h"
#include "desktop/main_window.h"
#include "desktop/progress_window.h"
#include "desktop/recovery_key_dialog.h"
#include "desktop/settings_dialog.h"
#include "fresh_start.h"
#include "password/keyring.h"
#include "password/password_state.h"
#include "qtest_main.h"
#include "scripted_user.h"
#include "settings/setting_file.h"
#include "settings/view_style.h"
#include "test_support.h"
#include "window_driver.h"

using selvane::desktop::MainWindow;
using selvane::desktop::SettingsDialog;
using selvane::settings::ViewStyle;
using selvane::test::ScriptedUser;
namespace fs = std::filesystem;
namespace password = selvane::password;

// Drives a real MainWindow through its widgets to check layout, selection rules, LOCK and UNLOCK,
// the progress window, the settings dialog and rereading on return. Each test gets a fresh
// settings folder and a scratch folder from init, shows the window with ShowPastGate, and in most
// tests stops the refresh timer so the list reloads only when the test asks for it. Modal boxes
// and dialogs are handled by a ScriptedUser that is given its answers before the action that opens
// them; its texts, boxes and errors are checked once Done() holds. Declaring ViewStyle as a
// metatype lets it serve as a QTest column type and be read with QFETCH.
Q_DECLARE_METATYPE(ViewStyle)

namespace {

// Looks up an action among the window's descendants by its objectName, or null if there is none;
// callers call through the result at once, so each name used here has to exist on the window.
QAction* Command(MainWindow& form, const char* name) {
  return form.findChild<QAction*>(QString::fromLatin1(name));
}

}  // namespace

// QtTest runs each private slot as a test; a slot ending in _data fills the rows for the slot of
// the same name, and init and cleanup run around every row.
class MainWindowTest : public QObject {
  Q_OBJECT

 private slots:
  // A new FreshStart and TempDir for every test row, so settings written by one row or files left
  // by one test never reach the next.
  void init() {
    config_ = std::make_unique<selvane::test::FreshStart>();
    dir_ = std::make_unique<selvane::test::TempDir>();
  }
  // Releases in the reverse order of init: the scratch folder first, then the settings folder.
  void cleanup() {
    dir_.reset();
    config_.reset();
  }

  // Checks the window at rest: title, size and minimum size, the five tool buttons, no command
  // offered before a click, the home folder in the details view, and columns wide enough for their
  // contents.
  void LooksAsLaidOut() {
    MainWindow form;
    selvane::test::ShowPastGate(form);
    QCOMPARE(form.windowTitle(), QStringLiteral("Selvane"));
    QCOMPARE(form.size(), QSize(582, 408));
    QCOMPARE(form.minimumSize(), QSize(383, 334));
    // Pairs of object name and caption in the expected left-to-right order; ToolButton5 comes
    // before ToolButton4, so the numbers in the names do not give the order.
    const char* buttons[][2] = {{"ToolButton1", "LOCK"},
                                {"ToolButton2", "UNLOCK"},
                                {"ToolButton3", "SETTINGS"},
                                {"ToolButton5", "PASSWORD"},
                                {"ToolButton4", "QUIT"}};
    // Starts at -1 so that a first button at x = 0 still passes the strictly-greater check.
    int left = -1;
    for (const auto& [name, caption] : buttons) {
      QToolButton* button = selvane::test::ToolButton(form, name);
      QVERIFY2(button, name);
      QCOMPARE(button->text(), QString::fromLatin1(caption));
      QVERIFY(button->x() > left);  // left to right in this order
      left = button->x();
    }
    QVERIFY(!Command(form, "Lock1")->isEnabled());
    QVERIFY(!Command(form, "Unlock1")->isEnabled());
    // It starts in the home folder, in the details view.
    QTRY_COMPARE(form.browser()->CurrentFolder(), QDir::homePath());
    QCOMPARE(form.browser()->Style(), ViewStyle::kReport);
    QVERIFY(!form.browser()->PathBox()->isEditable());

    // Every column of the details has the width of what it shows, within the window.
    selvane::test::WriteFileText(dir_->path() + "/Secret.DirectoryOrFileEncrypeName", "x");
    // A file in the scratch folder gives the details at least one row whose columns can be
    // measured.
    QVERIFY(selvane::test::GoTo(form, QString::fromStdString(dir_->path())));
    // Lets the pending layout and column resizing run before any width is read.
    QApplication::processEvents();
    QTreeView* details = form.browser()->DetailsView();
    // Column 0, the name, is left out; a cut name is allowed there and is covered by its tool tip
    // in NamesAreNotCut.
    for (int column = 1; column < details->header()->count(); ++column) {
      // sizeHintForColumn is public in QAbstractItemView but protected in QTreeView, so the call
      // goes through the base class; virtual dispatch still reaches the tree view's version.
      const int needed = static_cast<QAbstractItemView*>(details)->sizeHintForColumn(column);
      QVERIFY2(details->header()->sectionSize(column) >= needed,
               qPrintable(QStringLiteral("column %1 cut").arg(column)));
    }
    // The columns together must fit the viewport, so the details need no horizontal scrolling at
    // the default size.
    QVERIFY(details->header()->length() <= details->viewport()->width());
  }

  // On a screen smaller than the window (a small screen, or a large scale), the window takes
  // the room there is, minimum included, and all of it is on screen; on a large one it keeps
  // its size and sits in the middle.
  void WindowFitsTheScreen_data() {
    // Each row gives the screen's usable area and the size the window must take there. With
    // 400x300 both sides shrink below the 582x408 default, and the height also falls below the 334
    // minimum, which is why the minimum is checked as well. The short, wide area at y = 24 keeps
    // the width of 582 and cuts the height to 360. The large area keeps 582x408.
    QTest::addColumn<QRect>("available");
    QTest::addColumn<QSize>("size");
    QTest::newRow("2x scale of 800x600") << QRect(0, 0, 400, 300) << QSize(400, 300);
    QTest::newRow("short and wide") << QRect(0, 24, 1280, 360) << QSize(582, 360);
    QTest::newRow("large") << QRect(0, 0, 1920, 1080) << QSize(582, 408);
  }
  // fitTo is called without showing the window; the window must end up at the expected size, have
  // a minimum that fits the area, lie wholly inside it and share its centre.
  void WindowFitsTheScreen() {
    QFETCH(QRect, available);
    QFETCH(QSize, size);
    MainWindow form;
    form.fitTo(available);
    QCOMPARE(form.size(), size);
    QVERIFY(form.minimumWidth() <= available.width());
    QVERIFY(form.minimumHeight() <= available.height());
    QVERIFY(available.contains(form.geometry()));
    QCOMPARE(form.geometry().center(), available.center());
  }

  // The Help menu lists Help first; the password command shows a picture of its own, not the
  // style's tick, when the icon theme has none.
  void MenuAndPictures() {
    // Finds the menu whose caption, as Caption gives it, is Help, and expects exactly two entries,
    // Help2 first and then Abaut1.
    MainWindow form;
    QList<QAction*> help;
    for (QAction* menu : form.menuBar()->actions()) {
      if (selvane::test::Caption(menu->text()) == QStringLiteral("Help"))
        help = menu->menu()->actions();
    }
    QCOMPARE(help.size(), 2);
    QCOMPARE(help[0]->objectName(), QStringLiteral("Help2"));
    QCOMPARE(help[1]->objectName(), QStringLiteral("Abaut1"));

    // The theme is switched to a name that has no icons, so IconFor must use its own picture; the
    // old name is restored before any check, because a failing QVERIFY returns at once and would
    // otherwise leave the bogus theme set for later tests.
    const QString theme = QIcon::themeName();
    QIcon::setThemeName(QStringLiteral("selvane-test-no-such-theme"));
    const QImage password =
        selvane::desktop::IconFor(selvane::desktop::CommandIcon::kPassword).pixmap(32).toImage();
    const QImage tick =
        QApplication::style()->standardIcon(QStyle::SP_DialogApplyButton).pixmap(32).toImage();
    QIcon::setThemeName(theme);
    QVERIFY(!password.isNull());
    // QImage equality compares pixels, so the password picture must differ from the style's apply
    // tick in at least one pixel at 32 px.
    QVERIFY(password != tick);
  }

  // What a click in the list enables: the first matching row of the table.
  void SelectionTable_data() {
    // Only an exact-case locked extension at the very end, with or without a trailing 1, makes an
    // item unlockable; the same word in another case, or followed by .bak, leaves an ordinary item
    // that LOCK accepts.
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("lock");
    QTest::addColumn<bool>("unlock");
    QTest::newRow("folder") << "Folder" << true << false;
    QTest::newRow("file") << "plain.txt" << true << false;
    QTest::newRow("locked folder") << "a.DirectoryOrFileEncrypeName" << false << true;
    QTest::newRow("locked file") << "b.txt.DirectoryOrFileEncrypeName1" << false << true;
    QTest::newRow("extension in other case") << "c.directoryorfileencrypename" << true << false;
    QTest::newRow("extension not last") << "d.DirectoryOrFileEncrypeName.bak" << true << false;
  }
  // Every row creates all the items, so each click happens in the same full folder and only the
  // clicked name differs.
  void SelectionTable() {
    QFETCH(QString, name);
    QFETCH(bool, lock);
    QFETCH(bool, unlock);
    fs::create_directories(dir_->path() + "/Folder");
    for (const char* file :
         {"plain.txt", "a.DirectoryOrFileEncrypeName", "b.txt.DirectoryOrFileEncrypeName1",
          "c.directoryorfileencrypename", "d.DirectoryOrFileEncrypeName.bak"}) {
      selvane::test::WriteFileText(dir_->path() + "/" + file, "x");
    }
    MainWindow form;
    selvane::test::ShowPastGate(form);
    // With the timer stopped, nothing reloads the list between the click and the checks.
    form.refreshTimer()->stop();
    QVERIFY(selvane::test::GoTo(form, QString::fromStdString(dir_->path())));
    QVERIFY(selvane::test::ClickItem(form, name));
    const QString path = QString::fromStdString(dir_->path()) + "/" + name;
    // The selected path and the status bar both carry the full path, made of the folder and the
    // clicked name.
    QCOMPARE(form.selectedPath(), path);
    QCOMPARE(form.statusText(), path);
    // The menu action and its tool button must agree in every row.
    QCOMPARE(Command(form, "Lock1")->isEnabled(), lock);
    QCOMPARE(selvane::test::ToolButton(form, "ToolButton1")->isEnabled(), lock);
    QCOMPARE(Command(form, "Unlock1")->isEnabled(), unlock);
    QCOMPARE(selvane::test::ToolButton(form, "ToolButton2")->isEnabled(), unlock);

    // A click on empty space highlights nothing, and then nothing is offered.
    selvane::test::ClickEmptySpace(form);
    // After a click on empty space the selection, the path, the status text and both commands all
    // go back to empty or off.
    QVERIFY(!form.browser()->HasSelection());
    QCOMPARE(form.selectedPath(), QString());
    QCOMPARE(form.statusText(), QString());
    QVERIFY(!Command(form, "Lock1")->isEnabled());
    QVERIFY(!Command(form, "Unlock1")->isEnabled());
  }

  // A locked archive shows as its item, by the item's name, with the lock's type; its file name
  // is in the tool tip. In every style.
  void LockedItemsShowTheirItemsName_data() {
    // One row per view style, so the same display rules are checked in all four views.
    QTest::addColumn<ViewStyle>("style");
    QTest::newRow("Details") << ViewStyle::kReport;
    QTest::newRow("Tiles") << ViewStyle::kIcon;
    QTest::newRow("List") << ViewStyle::kList;
    QTest::newRow("Icons") << ViewStyle::kSmallIcon;
  }
  // Writes two locked archives and a plain file, then checks the shown name, the edit name, the
  // type column and the tool tip for each of them.
  void LockedItemsShowTheirItemsName() {
    QFETCH(ViewStyle, style);
    for (const char* file :
         {"Secret.DirectoryOrFileEncrypeName", "b.txt.DirectoryOrFileEncrypeName1", "plain.txt"}) {
      selvane::test::WriteFileText(dir_->path() + "/" + file, "x");
    }
    MainWindow form;
    selvane::test::ShowPastGate(form);
    form.refreshTimer()->stop();
    QVERIFY(selvane::test::GoTo(form, QString::fromStdString(dir_->path())));
    // The view is fetched after SetStyle, as in NamesAreNotCut, so the checks run against the view
    // of the chosen style.
    form.browser()->SetStyle(style);
    QAbstractItemView* view = form.browser()->ListView();
    // The expected values per file: the shown name drops the locked extension, so
    // Secret.DirectoryOrFileEncrypeName shows as Secret and b.txt.DirectoryOrFileEncrypeName1 as
    // b.txt. A null type skips the type column, and an empty tip means a name shown in full has no
    // tool tip.
    const struct {
      const char* file;
      const char* shown;
      const char* type;
      const char* tip;
    } rows[] = {
        {"Secret.DirectoryOrFileEncrypeName", "Secret", "Locked folder",
         "Secret.DirectoryOrFileEncrypeName"},
        {"b.txt.DirectoryOrFileEncrypeName1", "b.txt", "Locked file",
         "b.txt.DirectoryOrFileEncrypeName1"},
        {"plain.txt", "plain.txt", nullptr, ""},
    };
    for (const auto& row : rows) {
      const QModelIndex index = form.browser()->IndexOf(row.file);
      QVERIFY2(index.isValid(), row.file);
      QCOMPARE(index.data().toString(), QString::fromLatin1(row.shown));
      // Renaming in place edits the whole file name: the extension is not lost unseen.
      QCOMPARE(index.data(Qt::EditRole).toString(), QString::fromLatin1(row.file));
      // The type text is read from column 2 of the same row, and only for the locked rows.
      if (row.type)
        QCOMPARE(index.siblingAtColumn(2).data().toString(), QString::fromLatin1(row.type));
      QCOMPARE(form.browser()->ToolTipAt(view, index), QString::fromLatin1(row.tip));
    }
    // Type-ahead finds a locked item by the name it shows.
    view->setFocus();
    // The lower-case "secret" typed ahead matches the shown name Secret; SelectedDisplayName then
    // returns the full file name, extension included.
    QTest::keyClicks(view, QStringLiteral("secret"));
    QCOMPARE(form.browser()->SelectedDisplayName(),
             QStringLiteral("Secret.DirectoryOrFileEncrypeName"));
  }

  // A name has the room it needs in the list styles, whatever came first and whichever style
  // was shown before; where a view must cut it (the tiles, a narrow name column), the tool tip
  // tells it whole.
  void NamesAreNotCut() {
    // A name far longer than its neighbours, so a view that sized every item from a short one
    // would cut it.
    const QString long_name = QStringLiteral("a_rather_long_file_name_that_needs_some_room.txt");
    // Short names on both sides of the long one: the first and the last item are the ones a
    // view would measure for all.
    selvane::test::WriteFileText(dir_->path() + "/a", "x");
    selvane::test::WriteFileText(dir_->path() + "/" + long_name.toStdString(), "x");
    selvane::test::WriteFileText(dir_->path() + "/zz", "x");
    MainWindow form;
    selvane::test::ShowPastGate(form);
    form.refreshTimer()->stop();
    QVERIFY(selvane::test::GoTo(form, QString::fromStdString(dir_->path())));
    // kList and kSmallIcon come round a second time after other styles, so sizes left over from a
    // previous style would show up as a failure.
    for (const ViewStyle style : {ViewStyle::kList, ViewStyle::kSmallIcon, ViewStyle::kReport,
                                  ViewStyle::kList, ViewStyle::kIcon, ViewStyle::kSmallIcon}) {
      form.browser()->SetStyle(style);
      QAbstractItemView* view = form.browser()->ListView();
      // Lets the view lay out its items in the new style before their rectangles are measured.
      QApplication::processEvents();
      const QModelIndex index = form.browser()->IndexOf(long_name);
      // The pixel width of the name in the view's font; a list or icon item must be at least 16
      // pixels wider than that.
      const int needed = view->fontMetrics().horizontalAdvance(long_name);
      // Tiles may cut the name and must then tell it whole in the tool tip; the details view is
      // not checked inside this loop.
      if (style == ViewStyle::kIcon) {
        QCOMPARE(form.browser()->ToolTipAt(view, index), long_name);
      } else if (style != ViewStyle::kReport) {
        QVERIFY2(
            view->visualRect(index).width() >= needed + 16,
            qPrintable(QStringLiteral("%1 < %2").arg(view->visualRect(index).width()).arg(needed)));
        QCOMPARE(form.browser()->ToolTipAt(view, index), QString());
      }
      // The short name "a" never needs a tool tip, in any style.
      QCOMPARE(form.browser()->ToolTipAt(view, form.browser()->IndexOf("a")), QString());
    }
    // The narrowest window cuts the name column: the tool tip has the name.
    form.browser()->SetStyle(ViewStyle::kReport);
    // At the minimum window size the details' name column is too narrow for the long name, so the
    // tool tip must carry it.
    form.resize(form.minimumSize());
    QApplication::processEvents();
    QTreeView* details = form.browser()->DetailsView();
    QCOMPARE(form.browser()->ToolTipAt(details, form.browser()->IndexOf(long_name)), long_name);
  }

  // Expects folders before files, letters compared without regard to case (Alpha before zeta,
  // A.txt before b.txt) and numbers in names by value (file2 before file10).
  void ListShowsFoldersFirstThenNames() {
    for (const char* file : {"b.txt", "A.txt", "file10", "file2"}) {
      selvane::test::WriteFileText(dir_->path() + "/" + file, "x");
    }
    for (const char* folder : {"zeta", "Alpha"})
      fs::create_directories(dir_->path() + "/" + folder);
    MainWindow form;
    selvane::test::ShowPastGate(form);
    form.refreshTimer()->stop();
    QVERIFY(selvane::test::GoTo(form, QString::fromStdString(dir_->path())));
    QCOMPARE(form.browser()->Names(),
             (QStringList{"Alpha", "zeta", "A.txt", "b.txt", "file2", "file10"}));
    // Back goes up one folder; double click... Enter opens a folder.
    QTest::mouseClick(form.findChild<QToolButton*>("SpeedButton1"), Qt::LeftButton);
    QCOMPARE(form.browser()->CurrentFolder(),
             QFileInfo(QString::fromStdString(dir_->path())).path());
    QVERIFY(selvane::test::GoTo(form, QString::fromStdString(dir_->path())));
    // Opening with Return acts on the item chosen with SelectByName.
    QVERIFY(form.browser()->SelectByName("zeta"));
    QTest::keyClick(form.browser()->ListView(), Qt::Key_Return);
    QCOMPARE(form.browser()->CurrentFolder(), QString::fromStdString(dir_->path() + "/zeta"));
    // Backspace in the list goes back up to the folder the test came from.
    QTest::keyClick(form.browser()->ListView(), Qt::Key_Backspace);
    QCOMPARE(form.browser()->CurrentFolder(), QString::fromStdString(dir_->path()));
    // The path box follows the list, and the list follows the path box.
    QCOMPARE(form.browser()->PathBox()->currentText(), QString::fromStdString(dir_->path()));
    QComboBox* box = form.browser()->PathBox();
    // QComboBox emits activated only on a user's choice, so the test sets the index and emits the
    // signal itself; the second-last entry is expected to be the parent of the current folder.
    box->setCurrentIndex(box->count() - 2);
    emit box->activated(box->count() - 2);
    QCOMPARE(form.browser()->CurrentFolder(),
             QFileInfo(QString::fromStdString(dir_->path())).path());
  }

  // A refresh keeps the highlighted item wherever it moved, and highlights nothing when it
  // went or when nothing was highlighted.
  void RefreshKeepsTheItem() {
    // Five files named 1 to 5 sort as 1..5, so the clicked "3" sits at row 2.
    for (const char* file : {"1", "2", "3", "4", "5"}) {
      selvane::test::WriteFileText(dir_->path() + "/" + file, "x");
    }
    MainWindow form;
    selvane::test::ShowPastGate(form);
    form.refreshTimer()->stop();
    QVERIFY(selvane::test::GoTo(form, QString::fromStdString(dir_->path())));
    QVERIFY(selvane::test::ClickItem(form, "3"));
    // Renaming 1 to 6 sorts the folder as 2,3,4,5,6, so after the reread "3" must still be
    // selected, now at row 1.
    fs::rename(dir_->path() + "/1", dir_->path() + "/6");
    QVERIFY(selvane::test::Reread(form));
    QCOMPARE(form.browser()->SelectedDisplayName(), QStringLiteral("3"));
    QCOMPARE(form.browser()->SelectedRow(), 1);
    // Once the selected file is gone the reread selects nothing, and LOCK is no longer offered.
    fs::remove(dir_->path() + "/3");
    QVERIFY(selvane::test::Reread(form));
    QCOMPARE(form.browser()->SelectedRow(), -1);
    QVERIFY(!Command(form, "Lock1")->isEnabled());
    QVERIFY(selvane::test::ClickItem(form, "6"));
    // A selection cleared by hand stays cleared through the reread; no earlier item comes back.
    form.browser()->ClearSelection();
    QVERIFY(selvane::test::Reread(form));
    QCOMPARE(form.browser()->SelectedRow(), -1);
  }

  // LOCK acts on the highlighted item, however it came to be highlighted, and on nothing when
  // nothing is. Each case ends with Ctrl+L, and `locked` names what it must have locked ("" for
  // nothing at all).
  void LockTakesTheHighlightedItem_data() {
    // how names the path to the highlight and locked names the item Ctrl+L must turn into an
    // archive, or empty when nothing may be locked.
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("locked");
    QTest::newRow("type-ahead after Home") << "type-ahead"
                                           << "notes.txt";
    QTest::newRow("a refresh that shifts the rows") << "refresh"
                                                    << "Projects";
    QTest::newRow("opened, then up twice") << "away"
                                           << "";
    QTest::newRow("clicked, then opened by mouse") << "into"
                                                   << "";
  }
  // Builds a folder named home holding four subfolders and notes.txt, reaches the highlight the
  // chosen way, presses Ctrl+L and checks which single item, if any, became an archive.
  void LockTakesTheHighlightedItem() {
    QFETCH(QString, how);
    QFETCH(QString, locked);
    const std::string top = dir_->path() + "/home";
    // Each subfolder gets an inside.txt, so none of them is an empty folder that LOCK would
    // refuse.
    for (const char* folder : {"Documents", "Music", "Projects", "Pictures"}) {
      selvane::test::WriteFileText(top + "/" + folder + "/inside.txt", folder);
    }
    selvane::test::WriteFileText(top + "/notes.txt", "notes\n");
    MainWindow form;
    selvane::test::ShowPastGate(form);
    form.refreshTimer()->stop();
    QVERIFY(selvane::test::GoTo(form, QString::fromStdString(top)));
    QAbstractItemView* view = form.browser()->ListView();
    view->setFocus();
    if (how == "type-ahead") {
      // Home goes to the first row, then N jumps by type-ahead to notes.txt, the only name
      // starting with n.
      QTest::keyClick(view, Qt::Key_Home);
      QTest::keyClick(view, Qt::Key_N);
      QCOMPARE(form.browser()->SelectedDisplayName(), QStringLiteral("notes.txt"));
    } else if (how == "refresh") {
      QVERIFY(selvane::test::ClickItem(form, "Projects"));
      // Apps and Books sort before Projects, so the F5 reload moves Projects down two rows while
      // it stays highlighted.
      fs::create_directories(top + "/Apps");
      fs::create_directories(top + "/Books");
      QSignalSpy loaded(form.browser(), &selvane::desktop::FolderBrowser::Loaded);
      QTest::keyClick(view, Qt::Key_F5);
      // The load may already have finished during the key press, so the count is checked before
      // waiting for a new signal.
      QVERIFY(loaded.count() > 0 || loaded.wait(5000));
      QCOMPARE(form.browser()->SelectedDisplayName(), QStringLiteral("Projects"));
    } else if (how == "away") {
      QVERIFY(selvane::test::ClickItem(form, "Pictures"));
      QTest::keyClick(view, Qt::Key_Return);
      QCOMPARE(form.browser()->CurrentFolder(), QString::fromStdString(top + "/Pictures"));
      // Two steps up from home/Pictures lead to the scratch folder, where nothing is highlighted.
      form.goUp();
      form.goUp();
      QCOMPARE(form.browser()->CurrentFolder(), QString::fromStdString(dir_->path()));
    } else {
      QVERIFY(selvane::test::ClickItem(form, "Pictures"));
      const QModelIndex pictures = form.browser()->IndexOf("Pictures");
      // The double click opens Pictures, and inside it nothing is highlighted; QTRY_COMPARE waits
      // for the open to finish.
      QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(pictures).center());
      QTRY_COMPARE(form.browser()->CurrentFolder(), QString::fromStdString(top + "/Pictures"));
    }
    QCOMPARE(Command(form, "Lock1")->isEnabled(), !locked.isEmpty());
    ScriptedUser user;
    // The answer is queued before Ctrl+L because the success box is modal and appears while the
    // key press is still being handled.
    if (!locked.isEmpty()) user.Answer();
    QTest::keyClick(form.browser()->ListView(), Qt::Key_L, Qt::ControlModifier);
    if (!locked.isEmpty()) QTRY_VERIFY(user.Done());
    // Gives a box that was not expected a moment to appear before the errors are read.
    QTest::qWait(50);
    QCOMPARE(user.errors, QStringList());
    if (!locked.isEmpty()) QCOMPARE(user.texts, QStringList{"Successfully locked!"});
    // Whatever was locked, its archive lies beside it in the same folder.
    QStringList archives;
    // Searches the whole scratch tree for names containing the locked extension, so an archive
    // written anywhere would be found.
    for (const auto& entry : fs::recursive_directory_iterator(dir_->path())) {
      const std::string name = entry.path().filename().string();
      if (name.find(".DirectoryOrFileEncrypeName") != std::string::npos) {
        archives << QString::fromStdString(entry.path().string());
      }
    }
    if (locked.isEmpty()) {
      QCOMPARE(archives, QStringList());
    } else {
      // By this test's expectations a name with a dot, such as notes.txt, gets the extension
      // ending in 1, while a folder like Projects gets the plain one.
      const QString suffix = locked.contains('.') ? QStringLiteral(".DirectoryOrFileEncrypeName1")
                                                  : QStringLiteral(".DirectoryOrFileEncrypeName");
      QCOMPARE(archives, QStringList{QString::fromStdString(top + "/") + locked + suffix});
    }
    for (const char* item : {"Documents", "Music", "Projects", "Pictures", "notes.txt"}) {
      // The locked item itself must be gone, and every other item must still be there.
      QCOMPARE(fs::exists(top + "/" + item), locked != QLatin1String(item));
    }
  }

  // LOCK and UNLOCK through the tool bar, with their message boxes answered.
  void LocksAndUnlocksThroughTheButtons() {
    // Locks Data, a folder with a nested file, through the LOCK button, then unlocks the archive
    // through the UNLOCK button, checking window state at the moment each box shows and after it
    // closes.
    const std::string work = dir_->path();
    selvane::test::WriteFileText(work + "/Data/a.txt", "alpha\n");
    selvane::test::WriteFileText(work + "/Data/sub/b.txt", "beta\n");
    selvane::test::WriteFileText(work + "/note.txt", "note\n");
    MainWindow form;
    selvane::test::ShowPastGate(form);
    form.refreshTimer()->stop();
    QVERIFY(selvane::test::GoTo(form, QString::fromStdString(work)));

    ScriptedUser user;
    bool progress_aside = false;
    bool commands_off = false;
    // The callback runs while the result box is modal, so it records what the window looks like in
    // mid-operation before pressing Ok.
    user.Then([&](QWidget* modal) {
      // The box comes while the lock is still under way: the window takes no other command,
      // and the progress window has gone so as not to cover the result.
      progress_aside = !form.progressWindow()->isVisible() &&
                       form.progressWindow()->windowTitle() == QStringLiteral("LOCKING...");
      commands_off = !selvane::test::ToolButton(form, "ToolButton3")->isEnabled() &&
                     !form.browser()->isEnabled();
      static_cast<QMessageBox*>(modal)->button(QMessageBox::Ok)->click();
    });
    QVERIFY(selvane::test::ClickItem(form, "Data"));
    // The spy is attached before the click so that the reload after the lock cannot be missed.
    QSignalSpy loaded(form.browser(), &selvane::desktop::FolderBrowser::Loaded);
    QTest::mouseClick(selvane::test::ToolButton(form, "ToolButton1"), Qt::LeftButton);
    QTRY_VERIFY(user.Done());
    QCOMPARE(user.errors, QStringList());
    QVERIFY(progress_aside);
    QVERIFY(commands_off);
    QVERIFY(!form.progressWindow()->isVisible());
    QVERIFY(selvane::test::ToolButton(form, "ToolButton3")->isEnabled());
    QVERIFY(!fs::exists(work + "/Data"));
    QVERIFY(fs::exists(work + "/Data.DirectoryOrFileEncrypeName"));
    // LOCK is off because the new selection is the archive, for which only UNLOCK is offered.
    QVERIFY(!Command(form, "Lock1")->isEnabled());
    QVERIFY(loaded.count() > 0 || loaded.wait(5000));
    QVERIFY(form.browser()->Names().contains("Data.DirectoryOrFileEncrypeName"));
    // The user is left on the new archive, with the list in hand.
    const QString archive = QString::fromStdString(work + "/Data.DirectoryOrFileEncrypeName");
    QTRY_COMPARE(form.selectedPath(), archive);
    QCOMPARE(form.statusText(), archive);
    QCOMPARE(form.focusWidget(), form.browser()->ListView());
    QVERIFY(Command(form, "Unlock1")->isEnabled());

    // A plain answer for the unlock's result box; boxes records it as "Notice: Successfully
    // unlocked.".
    user.Answer();
    QVERIFY(selvane::test::ClickItem(form, "Data.DirectoryOrFileEncrypeName"));
    QVERIFY(Command(form, "Unlock1")->isEnabled());
    QTest::mouseClick(selvane::test::ToolButton(form, "ToolButton2"), Qt::LeftButton);
    QTRY_VERIFY(user.Done());
    QCOMPARE(user.errors, QStringList());
    QCOMPARE(user.boxes, QStringList{QStringLiteral("Notice: Successfully unlocked.")});
    // The nested file's contents must come back byte for byte.
    QCOMPARE(selvane::test::ReadFileText(work + "/Data/sub/b.txt"), std::string("beta\n"));
    QVERIFY(!fs::exists(work + "/Data.DirectoryOrFileEncrypeName"));
    // ... and after the unlock on the item it gave back.
    QTRY_COMPARE(form.selectedPath(), QString::fromStdString(work + "/Data"));
    QCOMPARE(form.statusText(), QString::fromStdString(work + "/Data"));
    QCOMPARE(form.focusWidget(), form.browser()->ListView());
    QVERIFY(!Command(form, "Unlock1")->isEnabled());
    QVERIFY(Command(form, "Lock1")->isEnabled());
  }

  // The progress window belongs to the main window: above it and centred on it, not above
  // every other program; and it is gone before any message of the operation shows.
  void ProgressWindowBelongsToTheWindow() {
    // Moves the window to a known place, shows the progress window, then checks that it is owned
    // by the main window, centred on it and hidden before a message box appears.
    MainWindow form;
    selvane::test::ShowPastGate(form);
    form.move(40, 30);
    form.ShowProgress("LOCKING...");
    selvane::desktop::ProgressWindow* progress = form.progressWindow();
    QVERIFY(progress->isVisible());
    QVERIFY(!(progress->windowFlags() & Qt::WindowStaysOnTopHint));
    QVERIFY(progress->windowHandle() != nullptr);
    QCOMPARE(progress->windowHandle()->transientParent(), form.windowHandle());
    // Within 2 pixels, taken as the sum of the x and y offsets between the centres of the two
    // frames.
    const QPoint offset = progress->frameGeometry().center() - form.frameGeometry().center();
    QVERIFY2(offset.manhattanLength() <= 2,
             qPrintable(QStringLiteral("off centre by %1,%2").arg(offset.x()).arg(offset.y())));
    ScriptedUser user;
    // Starts true, so if the callback never ran the check below fails.
    bool covered = true;
    user.Then([&](QWidget* modal) {
      covered = progress->isVisible();
      static_cast<QMessageBox*>(modal)->button(QMessageBox::Ok)->click();
    });
    form.Message("Fail to lock!");
    QTRY_VERIFY(user.Done());
    QVERIFY(!covered);
    // Closes the progress window that ShowProgress opened for this test.
    form.CloseProgress();
  }

  // A lock that cannot work says why before "Fail to lock!", keeps the item and leaves nothing
  // behind.
  void FailedLockSaysWhy() {
    // A 240-character folder name plus the 27-character locked extension gives a 267-byte archive
    // name, over the 255 that the first message must name.
    const std::string name(240, 'n');
    selvane::test::WriteFileText(dir_->path() + "/" + name + "/inside.txt", "kept\n");
    MainWindow form;
    selvane::test::ShowPastGate(form);
    form.refreshTimer()->stop();
    QVERIFY(selvane::test::GoTo(form, QString::fromStdString(dir_->path())));
    ScriptedUser user;
    // Two answers in order: the reason, then "Fail to lock!".
    user.Answer().Answer();
    QVERIFY(selvane::test::ClickItem(form, QString::fromStdString(name)));
    Command(form, "Lock1")->trigger();
    QTRY_VERIFY(user.Done());
    QCOMPARE(user.errors, QStringList());
    QCOMPARE(user.texts.size(), 2);
    QVERIFY2(user.texts[0].contains(QStringLiteral("267 bytes")) &&
                 user.texts[0].contains(QStringLiteral("255")),
             qPrintable(user.texts[0]));
    QCOMPARE(user.texts[1], QStringLiteral("Fail to lock!"));
    QCOMPARE(selvane::test::ReadFileText(dir_->path() + "/" + name + "/inside.txt"),
             std::string("kept\n"));
    // Only the original folder may remain in the scratch folder, with no partial archive beside
    // it.
    QStringList left;
    for (const auto& entry : fs::directory_iterator(dir_->path())) {
      left << QString::fromStdString(entry.path().filename().string());
    }
    QCOMPARE(left, QStringList{QString::fromStdString(name)});
  }

  // Opening a locked archive in the list unlocks it, by Enter or by a double click; it is
  // never handed to another program.
  void OpeningAnArchiveUnlocksIt_data() {
    QTest::addColumn<bool>("double_click");
    QTest::newRow("Enter") << false;
    QTest::newRow("double click") << true;
  }
  // Locks Data first, then opens the archive by Enter or by a double click, and expects the
  // unlock's result box and the restored file.
  void OpeningAnArchiveUnlocksIt() {
    QFETCH(bool, double_click);
    const std::string work = dir_->path();
    selvane::test::WriteFileText(work + "/Data/a.txt", "alpha\n");
    MainWindow form;
    selvane::test::ShowPastGate(form);
    form.refreshTimer()->stop();
    QVERIFY(selvane::test::GoTo(form, QString::fromStdString(work)));
    ScriptedUser user;
    user.Answer();
    QVERIFY(selvane::test::ClickItem(form, "Data"));
    Command(form, "Lock1")->trigger();
    QTRY_VERIFY(user.Done());
    // Waits until the reload lists the new archive, since its index is needed before it can be
    // opened.
    QTRY_VERIFY(form.browser()->IndexOf("Data.DirectoryOrFileEncrypeName").isValid());

    user.Answer();
    QAbstractItemView* view = form.browser()->ListView();
    const QModelIndex archive = form.browser()->IndexOf("Data.DirectoryOrFileEncrypeName");
    if (double_click) {
      QVERIFY(selvane::test::ClickItem(form, "Data.DirectoryOrFileEncrypeName"));
      QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(archive).center());
    } else {
      QVERIFY(form.browser()->SelectByName("Data.DirectoryOrFileEncrypeName"));
      QTest::keyClick(view, Qt::Key_Return);
    }
    QTRY_VERIFY(user.Done());
    QCOMPARE(user.errors, QStringList());
    // Only the last text is checked, because the lock's result box is also recorded in texts.
    QCOMPARE(user.texts.last(), QStringLiteral("Successfully unlocked."));
    QCOMPARE(selvane::test::ReadFileText(work + "/Data/a.txt"), std::string("alpha\n"));
    QVERIFY(!fs::exists(work + "/Data.DirectoryOrFileEncrypeName"));
  }

  // A refused lock says why and deletes nothing.
  void RefusesAnEmptyFolder() {
    // An empty folder is refused with its message, and the folder stays where it was.
    fs::create_directories(dir_->path() + "/Empty");
    MainWindow form;
    selvane::test::ShowPastGate(form);
    form.refreshTimer()->stop();
    QVERIFY(selvane::test::GoTo(form, QString::fromStdString(dir_->path())));
    ScriptedUser user;
    user.Answer();
    QVERIFY(selvane::test::ClickItem(form, "Empty"));
    Command(form, "Lock1")->trigger();
    QTRY_VERIFY(user.Done());
    QCOMPARE(user.texts, QStringList{"Do not allow to lock the empty folder."});
    QVERIFY(fs::exists(dir_->path() + "/Empty"));
  }

  // Coming back to the window re-reads the folder once; staying does not.
  void TimerRefreshesOnceOnReturn() {
    // The refresh timer is left running here. activeTicks must reach 2 while the window is active,
    // and a file written meanwhile must not appear, since the folder is not watched.
    MainWindow form;
    selvane::test::ShowPastGate(form);
    QVERIFY(selvane::test::GoTo(form, QString::fromStdString(dir_->path())));
    QTRY_VERIFY(form.isActiveWindow());
    QTRY_COMPARE(form.activeTicks(), qint64(2));
    selvane::test::WriteFileText(dir_->path() + "/new.txt", "x");
    QTest::qWait(700);
    QVERIFY(!form.browser()->Names().contains("new.txt"));  // no watching

    // Another window takes the focus and the tick count drops to 0; coming back must load the list
    // exactly once, and the 1600 ms wait makes sure no second load follows.
    QWidget other;
    other.show();
    other.activateWindow();
    QTRY_VERIFY(!form.isActiveWindow());
    QTRY_COMPARE(form.activeTicks(), qint64(0));
    QSignalSpy loaded(form.browser(), &selvane::desktop::FolderBrowser::Loaded);
    form.activateWindow();
    QTRY_VERIFY(form.isActiveWindow());
    QTRY_VERIFY(form.browser()->Names().contains("new.txt"));
    QTest::qWait(1600);
    QCOMPARE(loaded.count(), 1);
  }

  // The settings dialog: what it shows from the file, what OK writes and does at once, and
  // what Cancel leaves.
  void SettingsFirstStart() {
    // With no settings file the dialog checks no view button and shows 100MB; OK then writes
    // message 0, the index of 100MB, and the details view stays.
    MainWindow form;
    selvane::test::ShowPastGate(form);
    ScriptedUser user;
    bool none_checked = false;
    QString combo;
    user.On<SettingsDialog>([&](SettingsDialog* dialog) {
      none_checked = true;
      // viewButton is numbered 1 to 4, matching the rows of SettingsChooseView.
      for (int i = 1; i <= 4; ++i) none_checked &= !dialog->viewButton(i)->isChecked();
      combo = dialog->warningSizeBox()->currentText();
      QTest::mouseClick(dialog->findChild<QPushButton*>("Button2"), Qt::LeftButton);
    });
    QTest::mouseClick(selvane::test::ToolButton(form, "ToolButton3"), Qt::LeftButton);
    QTRY_VERIFY(user.Done());
    QCOMPARE(user.errors, QStringList());
    QVERIFY(none_checked);
    QCOMPARE(combo, QStringLiteral("100MB"));
    QCOMPARE(selvane::settings::ReadSettingString("view", "missing"), std::string());
    QCOMPARE(selvane::settings::ReadSettingInteger("message", 99), 0);
    QCOMPARE(form.browser()->Style(), ViewStyle::kReport);
  }

  void SettingsChooseView_data() {
    // Button number, the view name written to the file, and the style shown at once.
    QTest::addColumn<int>("button");
    QTest::addColumn<QString>("written");
    QTest::addColumn<ViewStyle>("shown");
    QTest::newRow("Details") << 1 << "vsReport" << ViewStyle::kReport;
    QTest::newRow("Tiles") << 2 << "vsIcon" << ViewStyle::kIcon;
    QTest::newRow("List") << 3 << "vsList" << ViewStyle::kList;
    QTest::newRow("Icons") << 4 << "vsSmallicon" << ViewStyle::kSmallIcon;
  }
  // Two handlers are queued in order, one for the first opening and one for the reopening, which
  // must still have the chosen button checked.
  void SettingsChooseView() {
    QFETCH(int, button);
    QFETCH(QString, written);
    QFETCH(ViewStyle, shown);
    MainWindow form;
    selvane::test::ShowPastGate(form);
    ScriptedUser user;
    user.On<SettingsDialog>([&](SettingsDialog* dialog) {
      QTest::mouseClick(dialog->viewButton(button), Qt::LeftButton);
      // Index 2 of the warning size box is stored as message=2.
      dialog->warningSizeBox()->setCurrentIndex(2);
      QTest::mouseClick(dialog->findChild<QPushButton*>("Button2"), Qt::LeftButton);
    });
    bool reopened_checked = false;
    user.On<SettingsDialog>([&](SettingsDialog* dialog) {
      reopened_checked = dialog->viewButton(button)->isChecked();
      QTest::keyClick(dialog, Qt::Key_Escape);
    });
    // trigger returns only after the dialog has closed, so the file and the style can be checked
    // right away.
    Command(form, "Settings1")->trigger();
    QCOMPARE(selvane::settings::ReadSettingString("view", ""), written.toStdString());
    QCOMPARE(selvane::settings::ReadSettingInteger("message", 99), 2);
    // At once, without the window becoming active again.
    QCOMPARE(form.browser()->Style(), shown);
    Command(form, "Settings1")->trigger();
    QTRY_VERIFY(user.Done());
    QCOMPARE(user.errors, QStringList());
    QVERIFY(reopened_checked);
  }

  // The status bar always shows the strength of new locks, and follows the settings at once.
  void StatusBarShowsTheStrength() {
    // Opens the session keyring, raises the strength from Standard to Strong in the dialog, and
    // answers the recovery key dialog that comes with it.
    MainWindow form;
    selvane::test::ShowPastGate(form);
    password::SessionKeyring().Open("right");
    QCOMPARE(form.strengthText(), QStringLiteral("Lock: Standard"));
    ScriptedUser user;
    user.On<SettingsDialog>([](SettingsDialog* dialog) {
      dialog->StrengthBox()->setCurrentIndex(1);
      dialog->findChild<QPushButton*>("Button2")->click();
    });
    user.On<selvane::desktop::RecoveryKeyDialog>(
        [](selvane::desktop::RecoveryKeyDialog* dialog) { dialog->OkButton()->click(); });
    Command(form, "Settings1")->trigger();
    QTRY_VERIFY(user.Done());
    QCOMPARE(user.errors, QStringList());
    QCOMPARE(form.strengthText(), QStringLiteral("Lock: Strong"));
    // Closes the keyring again so the tests that follow start with it closed.
    password::SessionKeyring().Close();
  }

  // A hand-edited 7 selects no item; OK then writes -1.
  void SettingsMessageOutOfRange() {
    // message=7 matches no entry of the box, so the box shows index -1 and OK writes that -1 back.
    selvane::test::WriteFileText(config_->folder() + "/setting.ini", "[setting]\nmessage=7\n");
    MainWindow form;
    selvane::test::ShowPastGate(form);
    ScriptedUser user;
    int index = 0;
    user.On<SettingsDialog>([&](SettingsDialog* dialog) {
      index = dialog->warningSizeBox()->currentIndex();
      dialog->findChild<QPushButton*>("Button2")->click();
    });
    Command(form, "Settings1")->trigger();
    QTRY_VERIFY(user.Done());
    QCOMPARE(index, -1);
    QCOMPARE(selvane::settings::ReadSettingInteger("message", 99), -1);
  }

  // A size typed into the combo box is taken with its unit: as the choice of that size, or as
  // the size itself; anything else is refused with a word and writes nothing.
  void SettingsTypedMessage_data() {
    // The warning box's indices, as these rows use them: 0 is 100MB, 1 is 500MB, 2 is 1GB, 3 is
    // Skip and 4 is a typed size whose bytes go to messagesize. For example 50MB is 50 × 1048576 =
    // 52428800, and 1.5 GB is 1.5 × 1073741824 = 1610612736. -99 marks a refused entry.
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("message");       // -99: nothing written
    QTest::addColumn<QString>("size");      // "messagesize", "" when not written
    QTest::addColumn<QString>("reopened");  // what the box shows when opened again
    QTest::newRow("megabytes") << "50MB" << 4 << "52428800"
                               << "50MB";
    QTest::newRow("decimals and a blank") << "1.5 GB" << 4 << "1610612736"
                                          << "1.5GB";
    QTest::newRow("a choice typed") << "1gb" << 2 << ""
                                    << "1GB";
    QTest::newRow("a choice's size typed") << "500 MB" << 1 << ""
                                           << "500MB";
    QTest::newRow("skip") << "skip" << 3 << ""
                          << "Skip";
    QTest::newRow("no unit") << "50" << -99 << ""
                             << "100MB";
    QTest::newRow("not a size") << "50 potatoes" << -99 << ""
                                << "100MB";
  }
  // The box's text is cleared and typed by key, OK is pressed, and the dialog is then reopened to
  // see what it shows.
  void SettingsTypedMessage() {
    QFETCH(QString, typed);
    QFETCH(int, message);
    QFETCH(QString, size);
    QFETCH(QString, reopened);
    MainWindow form;
    selvane::test::ShowPastGate(form);
    ScriptedUser user;
    bool still_open = false;
    user.On<SettingsDialog>([&](SettingsDialog* dialog) {
      dialog->warningSizeBox()->lineEdit()->clear();
      QTest::keyClicks(dialog->warningSizeBox()->lineEdit(), typed);
      dialog->findChild<QPushButton*>("Button2")->click();
      // A refused entry keeps the dialog open; it is then closed with reject so that the second
      // trigger can open it again.
      still_open = dialog->isVisible();
      if (still_open) dialog->reject();
    });
    // The refusal box appears during the first handler's OK, so its answer is queued between the
    // two dialog handlers.
    if (message == -99) user.Answer();
    QString shown;
    user.On<SettingsDialog>([&](SettingsDialog* dialog) {
      shown = dialog->warningSizeBox()->currentText();
      dialog->reject();
    });
    Command(form, "Settings1")->trigger();
    Command(form, "Settings1")->trigger();
    QTRY_VERIFY(user.Done());
    QCOMPARE(user.errors, QStringList());
    QCOMPARE(still_open, message == -99);
    if (message == -99) {
      QVERIFY(user.texts.value(0).contains(QStringLiteral("is not a size")));
      // A refused entry writes no settings file at all.
      QVERIFY(!fs::exists(config_->folder() + "/setting.ini"));
    } else {
      QCOMPARE(selvane::settings::ReadSettingInteger("message", 99), message);
      QCOMPARE(QString::fromStdString(selvane::settings::ReadSettingString("messagesize", "")),
               size);
    }
    QCOMPARE(shown, reopened);
  }

  // The size limit row takes a size with its unit or "No limit"; anything else, zero included
  // (which would read as no limit), is refused with a word and writes nothing.
  void SettingsSizeLimit_data() {
    // 2 GB is 2 × 1073741824 = 2147483648 and 300MB is 300 × 1048576 = 314572800; "no limit"
    // writes 0 and reads back as "No limit", which is why "0MB" is refused.
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("written");   // "sizelimit", "" when nothing is written
    QTest::addColumn<QString>("reopened");  // what the box shows when opened again
    QTest::newRow("gigabytes") << "2 GB"
                               << "2147483648"
                               << "2GB";
    QTest::newRow("the default") << "300MB"
                                 << "314572800"
                                 << "300MB";
    QTest::newRow("no limit") << "no limit"
                              << "0"
                              << "No limit";
    QTest::newRow("zero") << "0MB"
                          << ""
                          << "300MB";
    QTest::newRow("no unit") << "300"
                             << ""
                             << "300MB";
  }
  void SettingsSizeLimit() {
    QFETCH(QString, typed);
    QFETCH(QString, written);
    QFETCH(QString, reopened);
    MainWindow form;
    selvane::test::ShowPastGate(form);
    ScriptedUser user;
    bool still_open = false;
    user.On<SettingsDialog>([&](SettingsDialog* dialog) {
      // The box starts at 300MB in every row, since each row begins with no settings file.
      QCOMPARE(dialog->sizeLimitBox()->currentText(), QStringLiteral("300MB"));
      dialog->sizeLimitBox()->lineEdit()->clear();
      QTest::keyClicks(dialog->sizeLimitBox()->lineEdit(), typed);
      dialog->findChild<QPushButton*>("Button2")->click();
      still_open = dialog->isVisible();
      if (still_open) dialog->reject();
    });
    // Only a refused entry brings a box to answer, and it must be answered before the reopening
    // handler runs.
    if (written.isEmpty()) user.Answer();
    QString shown;
    user.On<SettingsDialog>([&](SettingsDialog* dialog) {
      shown = dialog->sizeLimitBox()->currentText();
      dialog->reject();
    });
    Command(form, "Settings1")->trigger();
    Command(form, "Settings1")->trigger();
    QTRY_VERIFY(user.Done());
    QCOMPARE(user.errors, QStringList());
    QCOMPARE(still_open, written.isEmpty());
    if (written.isEmpty()) {
      QVERIFY(user.texts.value(0).contains(QStringLiteral("is not a size")));
      QVERIFY(!fs::exists(config_->folder() + "/setting.ini"));
    } else {
      QCOMPARE(QString::fromStdString(selvane::settings::ReadSettingString("sizelimit", "")),
               written);
    }
    QCOMPARE(shown, reopened);
  }

  // Every Alt key of the settings dialog reaches one control.
  void SettingsMnemonicsAreUnique() {
    // Collects the text of every button and label, takes the letter after the first ampersand in
    // lower case, and fails on the first letter seen twice; at least six distinct keys must exist.
    SettingsDialog dialog;
    QStringList texts;
    for (QAbstractButton* button : dialog.findChildren<QAbstractButton*>()) texts << button->text();
    for (QLabel* label : dialog.findChildren<QLabel*>()) texts << label->text();
    QSet<QChar> keys;
    for (const QString& text : texts) {
      const qsizetype amp = text.indexOf(QLatin1Char('&'));
      // A text without an ampersand, or with one as its last character, has no Alt key.
      if (amp < 0 || amp + 1 >= text.size()) continue;
      const QChar key = text[amp + 1].toLower();
      QVERIFY2(!keys.contains(key), qPrintable(QStringLiteral("Alt+%1 twice").arg(key)));
      keys.insert(key);
    }
    QVERIFY(keys.size() >= 6);
  }

  void SettingsCancelWritesNothing() {
    // The settings start as list view and message 1, and the dialog must show both of them.
    selvane::test::WriteFileText(config_->folder() + "/setting.ini",
                                 "[setting]\nview=vsList\nmessage=1\n");
    MainWindow form;
    selvane::test::ShowPastGate(form);
    QCOMPARE(form.browser()->Style(), ViewStyle::kList);
    ScriptedUser user;
    user.On<SettingsDialog>([&](SettingsDialog* dialog) {
      QVERIFY(dialog->viewButton(3)->isChecked());
      QCOMPARE(dialog->warningSizeBox()->currentIndex(), 1);
      // Changes the view and the size, then presses Button3, which is Cancel here.
      dialog->viewButton(2)->click();
      dialog->warningSizeBox()->setCurrentIndex(3);
      dialog->findChild<QPushButton*>("Button3")->click();
    });
    bool restored = false;
    user.On<SettingsDialog>([&](SettingsDialog* dialog) {
      restored =
          dialog->viewButton(3)->isChecked() && dialog->warningSizeBox()->currentIndex() == 1;
      dialog->reject();
    });
    Command(form, "Settings1")->trigger();
    // Cancel must leave the file exactly as it was, byte for byte, and the list in its old style.
    QCOMPARE(selvane::test::ReadFileText(config_->folder() + "/setting.ini"),
             std::string("[setting]\nview=vsList\nmessage=1\n"));
    QCOMPARE(form.browser()->Style(), ViewStyle::kList);
    // The dialog object itself still holds the clicked Tiles choice after Cancel; the reopening
    // must nevertheless show the file's values again.
    QCOMPARE(form.settingsDialog()->ViewName(), QStringLiteral("vsIcon"));
    Command(form, "Settings1")->trigger();
    QTRY_VERIFY(user.Done());
    QCOMPARE(user.errors, QStringList());
    QVERIFY(restored);
  }

  // The main window reads "view" without regard to case and "color" as a colour.
  void AppliesViewAndColour_data() {
    // The colour read from $00FF8040 is expected as red 0x40, green 0x80 and blue 0xFF, the last
    // three byte pairs taken in reverse. When the file has no colour, the tool tip base colour of
    // the palette is used.
    QTest::addColumn<QString>("file");
    QTest::addColumn<ViewStyle>("style");
    QTest::addColumn<QColor>("colour");
    const QColor info = QApplication::palette().color(QPalette::ToolTipBase);
    QTest::newRow("no file") << "" << ViewStyle::kReport << info;
    QTest::newRow("lower case") << "view=vssmallicon\n" << ViewStyle::kSmallIcon << info;
    QTest::newRow("unknown view") << "view=vsTiles\n" << ViewStyle::kReport << info;
    QTest::newRow("rgb colour") << "color=$00FF8040\n"
                                << ViewStyle::kReport << QColor(0x40, 0x80, 0xFF);
    QTest::newRow("button face") << "color=-16777201\n"
                                 << ViewStyle::kReport
                                 << QApplication::palette().color(QPalette::Button);
  }
  // Writes the file only when the row has text, applies the settings, and checks the style and the
  // base colour of both the details view and the path box.
  void AppliesViewAndColour() {
    QFETCH(QString, file);
    QFETCH(ViewStyle, style);
    QFETCH(QColor, colour);
    if (!file.isEmpty()) {
      selvane::test::WriteFileText(config_->folder() + "/setting.ini",
                                   "[setting]\n" + file.toStdString());
    }
    MainWindow form;
    selvane::test::ShowPastGate(form);
    form.applySettings();
    QCOMPARE(form.browser()->Style(), style);
    QCOMPARE(form.browser()->DetailsView()->palette().color(QPalette::Base), colour);
    QCOMPARE(form.browser()->PathBox()->palette().color(QPalette::Base), colour);
  }

 private:
  // Owns the settings folder; setting.ini is written and checked inside folder().
  std::unique_ptr<selvane::test::FreshStart> config_;
  // The scratch folder each test fills and browses to.
  std::unique_ptr<selvane::test::TempDir> dir_;
};

// The .moc include that follows is needed because MainWindowTest, a Q_OBJECT class, is declared in
// this source file.
SELVANE_QTEST_MAIN(MainWindowTest)
#include "main_window_qtest.moc"
