/*
 * Builds the main window and routes its commands to the locker. The constructor makes the tool
 * bar, menus, folder browser, status bar, dialogs and a half-second timer. The first showEvent
 * queues runGate, which sets or checks the password and only then opens the home folder. Selection
 * changes go to followSelection, which enables LOCK or UNLOCK, and lockSelected and unlockSelected
 * call locker_, which talks back through the DesktopUi overrides at the end of the file. While
 * locker_ is busy, the command handlers, the refresh timer and closeEvent do nothing, and
 * ShowProgress and CloseProgress turn the commands off and on around the operation.
 */
#include "desktop/main_window.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QMenuBar>
#include <QScreen>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include "desktop/about_dialog.h"
#include "desktop/desktop_icons.h"
#include "desktop/folder_browser_view.h"
#include "desktop/help.h"
#include "desktop/lock_obstacle.h"
#include "desktop/lock_strength_dialog.h"
#include "desktop/locked_item_name.h"
#include "desktop/notice_dialog.h"
#include "desktop/operation_text.h"
#include "desktop/password_dialog.h"
#include "desktop/password_entry_dialog.h"
#include "desktop/progress_window.h"
#include "desktop/settings_dialog.h"
#include "locker/lock_names.h"
#include "password/password_state.h"
#include "password/password_store.h"
#include "settings/list_colour.h"
#include "settings/lock_strength.h"
#include "settings/setting_file.h"
#include "settings/setting_keys.h"
#include "settings/view_style.h"

namespace selvane::desktop {
namespace {

// Turns a decoded list colour into a QColor. The RGB kind uses its own components, and the other
// kinds take a role from the application palette as it is at call time, so a palette change shows
// on the next applySettings.
QColor ColourFor(const settings::ListColour& colour) {
  const QPalette style = QApplication::palette();
  switch (colour.kind) {
    case settings::ListColour::Kind::kRgb:
      return QColor(colour.red, colour.green, colour.blue);
    case settings::ListColour::Kind::kInfoBackground:
      return style.color(QPalette::ToolTipBase);
    case settings::ListColour::Kind::kWindowBackground:
      return style.color(QPalette::Base);
    case settings::ListColour::Kind::kButtonFace:
      return style.color(QPalette::Button);
    case settings::ListColour::Kind::kStyleDefault:
      break;
  }
  // kStyleDefault, and any kind value the switch does not name, gets the palette's Base colour,
  // the same as kWindowBackground.
  return style.color(QPalette::Base);
}

// The client size the window opens at, and the smallest it may be shrunk to, unless fitTo finds
// less room on the screen.
constexpr QSize kDefaultSize(582, 408);
constexpr QSize kMinimumSize(383, 334);

}  // namespace

// locker_ is built with this window, which derives from DesktopUi; the overrides at the end of the
// file are the calls the window answers for the operations.
MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent), DesktopUi(this, new ProgressWindow(this)), locker_(*this) {
  setObjectName(QStringLiteral("mainWindow"));
  setWindowTitle(tr("Selvane"));
  setWindowIcon(ProgramIcon());

  toolBar_ = new QToolBar(tr("Commands"), this);
  toolBar_->setObjectName(QStringLiteral("ToolBar1"));
  toolBar_->setMovable(false);
  toolBar_->setFloatable(false);
  toolBar_->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  toolBar_->setIconSize(QSize(35, 35));
  toolBar_->setMinimumHeight(59);
  addToolBar(Qt::TopToolBarArea, toolBar_);

  // The tool bar and the File menu share these QAction objects, so enabling or disabling a command
  // changes its button, its menu entry and the browser's context menu together.
  lockAction_ = addCommand("Lock1", tr("&Lock"), tr("LOCK"), IconFor(CommandIcon::kLock),
                           QKeySequence(Qt::CTRL | Qt::Key_L), &MainWindow::lockSelected);
  unlockAction_ = addCommand("Unlock1", tr("&Unlock"), tr("UNLOCK"), IconFor(CommandIcon::kUnlock),
                             QKeySequence(Qt::CTRL | Qt::Key_U), &MainWindow::unlockSelected);
  QAction* settings =
      addCommand("Settings1", tr("&Settings"), tr("SETTINGS"), IconFor(CommandIcon::kSettings),
                 QKeySequence(Qt::CTRL | Qt::Key_Comma), &MainWindow::showSettings);
  QAction* password =
      addCommand("Password1", tr("&Password"), tr("PASSWORD"), IconFor(CommandIcon::kPassword),
                 QKeySequence(), &MainWindow::changePassword);
  QAction* quit = addCommand("Exit1", tr("&Quit"), tr("QUIT"), IconFor(CommandIcon::kQuit),
                             QKeySequence::Quit, &MainWindow::quit);
  // Until something is clicked there is nothing to lock or unlock.
  lockAction_->setEnabled(false);
  unlockAction_->setEnabled(false);
  // The object names go on the tool buttons, not on the actions. The list is in tool bar order, so
  // PASSWORD comes before QUIT although its name ends in 5.
  const std::pair<QAction*, const char*> buttons[] = {{lockAction_, "ToolButton1"},
                                                      {unlockAction_, "ToolButton2"},
                                                      {settings, "ToolButton3"},
                                                      {password, "ToolButton5"},
                                                      {quit, "ToolButton4"}};
  for (const auto& [action, name] : buttons) {
    toolBar_->addAction(action);
    // widgetForAction only finds the button once addAction has made it, so these two calls must
    // stay in this order.
    QWidget* button = toolBar_->widgetForAction(action);
    button->setObjectName(QString::fromLatin1(name));
    button->setMinimumSize(70, 55);
  }

  QMenu* file = menuBar()->addMenu(tr("&File"));
  file->addAction(lockAction_);
  file->addAction(unlockAction_);
  file->addSeparator();
  file->addAction(settings);
  file->addAction(password);
  file->addSeparator();
  file->addAction(quit);
  // Help first, as in every other program's Help menu; About last.
  QMenu* help = menuBar()->addMenu(tr("&Help"));
  QAction* help_page = help->addAction(tr("&Help"), this, &MainWindow::showHelp);
  help_page->setObjectName(QStringLiteral("Help2"));
  help_page->setShortcut(QKeySequence::HelpContents);
  QAction* about = help->addAction(tr("&About"), this, &MainWindow::showAbout);
  about->setObjectName(QStringLiteral("Abaut1"));

  browser_ = new FolderBrowser;
  // The list's context menu offers the same two actions, so their state there also follows
  // followSelection.
  browser_->SetContextActions({lockAction_, unlockAction_});
  connect(browser_, &FolderBrowser::SelectionChanged, this, &MainWindow::followSelection);
  // An unlock asked for from the list goes through unlockSelected, with the same busy and enabled
  // checks as the UNLOCK command.
  connect(browser_, &FolderBrowser::UnlockRequested, this, &MainWindow::unlockSelected);

  upButton_ = new QToolButton;
  upButton_->setObjectName(QStringLiteral("SpeedButton1"));
  upButton_->setIcon(IconFor(CommandIcon::kBack));
  upButton_->setAccessibleName(tr("Back"));
  upButton_->setFixedSize(30, 28);
  upButton_->setShortcut(QKeySequence(Qt::ALT | Qt::Key_Up));
  connect(upButton_, &QToolButton::clicked, this, &MainWindow::goUp);

  auto* panel = new QHBoxLayout;
  panel->setContentsMargins(0, 0, 0, 0);
  panel->setSpacing(2);
  panel->addWidget(upButton_);
  // The path box belongs to the browser but is placed here, beside the Back button, and stretched
  // to fill the rest of the row.
  panel->addWidget(browser_->PathBox(), 1);
  browser_->PathBox()->setMinimumHeight(28);
  auto* central = new QWidget;
  auto* column = new QVBoxLayout(central);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addLayout(panel);
  column->addWidget(browser_, 1);
  setCentralWidget(central);
  // Tab moves from Back to the path box, then the details view, then the icons view.
  setTabOrder(upButton_, browser_->PathBox());
  setTabOrder(browser_->PathBox(), browser_->DetailsView());
  setTabOrder(browser_->DetailsView(), browser_->IconsView());

  statusLabel_ = new QLabel;
  statusLabel_->setObjectName(QStringLiteral("StatusBar1"));
  statusBar()->addWidget(statusLabel_, 1);
  strengthLabel_ = new QLabel;
  strengthLabel_->setObjectName(QStringLiteral("StrengthLabel"));
  statusBar()->addPermanentWidget(strengthLabel_);

  settingsDialog_ = new SettingsDialog(this);
  connect(settingsDialog_, &SettingsDialog::Applied, this, &MainWindow::applySettings);
  aboutDialog_ = new AboutDialog(this);

  // Sets the strength label before the window is first shown; applySettings sets it again on every
  // activation.
  showStrength();

  refreshTimer_ = new QTimer(this);
  refreshTimer_->setObjectName(QStringLiteral("Timer1"));
  // Every 500 ms refreshOnReturn checks whether the window is active; that method explains how
  // this gives one re-read per return.
  refreshTimer_->setInterval(500);
  connect(refreshTimer_, &QTimer::timeout, this, &MainWindow::refreshOnReturn);
  refreshTimer_->start();

  if (const QScreen* screen = QApplication::primaryScreen()) {
    fitTo(screen->availableGeometry());
  } else {
    setMinimumSize(kMinimumSize);
    resize(kDefaultSize);
  }
  browser_->setFocus();
}

void MainWindow::fitTo(const QRect& available) {
  // A large scale or a small screen can leave less room than the usual size, or even than the
  // usual minimum: the window then takes the room there is, and all of it is on screen.
  const QSize room = available.size();
  // boundedTo takes the smaller value in each dimension. With 500 x 300 free, the minimum becomes
  // 383 x 300 and the size 500 x 300. With 1920 x 1040 free, both keep their usual values.
  setMinimumSize(kMinimumSize.boundedTo(room));
  resize(kDefaultSize.boundedTo(room));
  // The whole frame, title bar included, is centred, and it is bounded too, so a frame as large as
  // the area starts at the area's top-left corner.
  QRect frame(QPoint(), frameGeometry().size().boundedTo(room));
  frame.moveCenter(available.center());
  move(frame.topLeft());
}

MainWindow::~MainWindow() = default;

QAction* MainWindow::addCommand(const char* name, const QString& text, const QString& caption,
                                const QIcon& icon, const QKeySequence& shortcut,
                                void (MainWindow::*handler)()) {
  auto* action = new QAction(icon, text, this);
  action->setObjectName(QString::fromLatin1(name));
  action->setIconText(caption);
  // An empty key sequence is not set, so the Password command has no shortcut.
  if (!shortcut.isEmpty()) action->setShortcut(shortcut);
  connect(action, &QAction::triggered, this, handler);
  return action;
}

QString MainWindow::statusText() const {
  return statusLabel_->text();
}

QString MainWindow::strengthText() const {
  return strengthLabel_->text();
}

void MainWindow::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // showEvent can come more than once, for example when the window is hidden and shown again;
  // shown_ limits the gate to the first time.
  if (shown_) return;
  shown_ = true;
  // The gate runs once the window is on screen, from the event loop, so that it can close
  // the window it guards.
  QMetaObject::invokeMethod(this, &MainWindow::runGate, Qt::QueuedConnection);
}

void MainWindow::runGate() {
  try {
    // When no password is stored, the user must set one here. PasswordDialog clears
    // PasswordAccepted when it opens in set mode and raises it again once a password is set, so
    // the flag after exec tells whether the user got through.
    if (!password::HasPassWord()) {
      password::PasswordAccepted = true;
      PasswordDialog passwordDialog(this);
      passwordDialog.exec();
      // Without a password the dialog has closed this window already.
      if (!password::PasswordAccepted) {
        turnedAway_ = true;
        return;
      }
      // The strength is the other choice every user must make once; the strong lock needs
      // the password just set, so it is offered now.
      LockStrengthDialog strengthDialog(this);
      strengthDialog.exec();
      // applySettings re-reads the settings, strength label included, so whatever the strength
      // dialog saved shows at once.
      applySettings();
      openHome();
      return;
    }
    // From here on the password state is in change mode.
    password::PasswordMode = password::kChangePassword;
    // If PasswordAccepted was raised before the gate ran, the user goes straight through;
    // otherwise the entry dialog must raise it.
    if (!password::PasswordAccepted) {
      PasswordEntryDialog entryDialog(this);
      entryDialog.exec();
      if (!password::PasswordAccepted) {
        turnedAway_ = true;
        close();
        return;
      }
    }
    openHome();
  } catch (const std::exception& error) {
    // A store that cannot be read lets nobody through.
    ShowError(this, QString::fromStdString(error.what()));
    turnedAway_ = true;
    close();
  }
}

void MainWindow::openHome() {
  // A folder chosen before the gate ran (by a test, say) stays.
  if (browser_->CurrentFolder().isEmpty()) browser_->SetFolder(QDir::homePath());
}

bool MainWindow::event(QEvent* event) {
  // WindowActivate arrives each time the user comes back to the window, so settings changed
  // meanwhile take effect then, and the refresh counter is reset.
  if (event->type() == QEvent::WindowActivate) applySettings();
  return QMainWindow::event(event);
}

void MainWindow::applySettings() {
  // Resetting activeTicks_ here makes the next timer tick re-read the folder, both after an
  // activation and after the settings dialog applies.
  activeTicks_ = 0;
  browser_->PathBox()->setEditable(false);
  const std::string view =
      settings::ReadSettingString(settings::kViewKey, settings::kWindowDefaultView);
  // A stored view name that WindowViewStyle does not recognise leaves the current style as it is.
  if (const std::optional<settings::ViewStyle> style = settings::WindowViewStyle(view)) {
    browser_->SetStyle(*style);
  }
  const int32_t colour = settings::ReadSettingInteger(settings::kColorKey, settings::kDefaultColor);
  // The colour setting is one integer; DecodeListColour splits it into a kind and components for
  // ColourFor.
  browser_->SetColour(ColourFor(settings::DecodeListColour(colour)));
  showStrength();
}

void MainWindow::showStrength() {
  if (settings::ReadLockStrength() == settings::LockStrength::kStrong) {
    strengthLabel_->setText(tr("Lock: Strong"));
    strengthLabel_->setToolTip(tr("New locks encrypt with AES-256 under your own archive key"));
  } else {
    strengthLabel_->setText(tr("Lock: Standard"));
    strengthLabel_->setToolTip(
        tr("New locks only hide the files: every copy of the program can open them"));
  }
}

QString MainWindow::selectedPath() const {
  return browser_->selectedPath();
}

void MainWindow::followSelection() {
  // While an operation runs, the commands keep the state the operation set through DisableLock and
  // DisableUnlock, instead of following the list.
  if (locker_.Busy()) return;
  const QString selected = selectedPath();
  const std::string path = selected.toStdString();
  const bool locked = !selected.isEmpty() && locker::IsLockedArchive(path);
  // LOCK needs a highlighted item that is not already an archive and is not the file system root;
  // UNLOCK needs an archive. With nothing highlighted, both are off and the status bar is blank.
  lockAction_->setEnabled(!selected.isEmpty() && !locked && path != "/");
  unlockAction_->setEnabled(locked);
  statusLabel_->setText(selected);
}

void MainWindow::refreshOnReturn() {
  if (locker_.Busy()) return;
  if (isActiveWindow()) {
    ++activeTicks_;
    // Only the first tick while active re-reads the folder. Activation sets the count to 0, the
    // next tick makes it 1 and refreshes, and later ticks make it 2, 3 and so on without
    // refreshing. Leaving the window sets it back to 0, so each return gets one refresh within
    // about half a second.
    if (activeTicks_ < 2) browser_->Refresh();
  } else {
    activeTicks_ = 0;
  }
}

void MainWindow::lockSelected() {
  if (locker_.Busy()) return;
  // What is highlighted now, not what was once clicked: the list may have moved since.
  followSelection();
  // followSelection has just run, so a disabled LOCK here means the current highlight cannot be
  // locked: nothing is highlighted, it is an archive, or it is the root.
  if (!lockAction_->isEnabled()) return;
  const QFileInfo item(selectedPath());
  // After the lock the user is on its archive; after a failure, still on the item.
  QString land_on = item.fileName();
  // What would make the lock fail for certain is said before any work is done, in words the
  // user can act on.
  if (const QString reason = lockObstacle(item); !reason.isEmpty()) {
    ShowNotice(this, reason);
    // The specific reason is shown first, then the operations' usual failure notice in the user's
    // language.
    ShowNotice(this, OperationText("Fail to lock!"));
    landOn(land_on);
    return;
  }
  try {
    // The archive goes beside its item, named after the item's own name. What stayed in
    // place, and why, the operation says itself.
    const locker::Outcome outcome =
        locker_.Lock(item.absoluteFilePath().toStdString(), item.absolutePath().toStdString(),
                     item.fileName().toStdString());
    // Only a finished lock moves the highlight to the archive. Any other outcome, or an exception
    // shown as an error, leaves land_on on the item's own name.
    if (outcome == locker::Outcome::kDone) {
      land_on = QString::fromStdString(locker_.ArchiveBaseName());
    }
  } catch (const std::exception& error) {
    ShowError(this, QString::fromStdString(error.what()));
  }
  landOn(land_on);
}

void MainWindow::landOn(const QString& name) {
  browser_->SelectWhenLoaded(name);
  // followSelection then sets LOCK and UNLOCK afresh for whatever is highlighted.
  followSelection();
  // The commands were disabled while the operation ran, and the focus went with them.
  browser_->setFocus();
}

// Calls FindLockObstacle with the same three arguments that Lock gets, so the check uses the place
// and name the lock would use.
QString MainWindow::lockObstacle(const QFileInfo& item) const {
  const std::optional<LockObstacle> obstacle =
      FindLockObstacle(item.absoluteFilePath().toStdString(), item.absolutePath().toStdString(),
                       item.fileName().toStdString());
  if (!obstacle) return {};
  const QString archive = QString::fromStdString(obstacle->archive_name);
  const QString folder = QString::fromStdString(obstacle->folder);
  switch (obstacle->kind) {
    case LockObstacle::Kind::kNameTooLong:
      return tr("The archive's name would be %1 bytes long, and the file system allows %2. "
                "Give \"%3\" a shorter name and lock it again.")
          .arg(obstacle->name_bytes)
          .arg(obstacle->name_max)
          .arg(item.fileName());
    case LockObstacle::Kind::kFolderReadOnly:
      return tr("The folder \"%1\" does not let you add files, so the archive cannot be made "
                "there.")
          .arg(folder);
    case LockObstacle::Kind::kNameTaken:
      // arg with two strings fills %1 and %2 in one pass, so a %2 inside the archive name is not
      // replaced again.
      return tr("Something named \"%1\" that is not an archive is already in \"%2\".")
          .arg(archive, folder);
  }
  // Reached only for a kind value the switch does not name; the lock then goes ahead as if nothing
  // were in the way.
  return {};
}

void MainWindow::unlockSelected() {
  if (locker_.Busy()) return;
  followSelection();
  if (!unlockAction_->isEnabled()) return;
  const QFileInfo archive(selectedPath());
  QString land_on = archive.fileName();
  try {
    // The item comes back beside its archive.
    const locker::Outcome outcome = locker_.Unlock(archive.absoluteFilePath().toStdString(),
                                                   archive.absolutePath().toStdString());
    // A finished unlock lands on the restored item, whose name is the archive's name without its
    // lock extension.
    if (outcome == locker::Outcome::kDone) land_on = LockedItemName(archive.fileName());
  } catch (const std::exception& error) {
    ShowError(this, QString::fromStdString(error.what()));
  }
  landOn(land_on);
}

void MainWindow::showSettings() {
  if (locker_.Busy()) return;
  settingsDialog_->exec();
}

void MainWindow::changePassword() {
  if (locker_.Busy()) return;
  // PasswordAccepted is raised so that closing the dialog without a change does not close the main
  // window, which PasswordDialog does when the flag is down.
  password::PasswordAccepted = true;
  // The run that set the first password is past the gate too: from now on a change.
  password::PasswordMode = password::kChangePassword;
  PasswordDialog passwordDialog(this);
  passwordDialog.exec();
}

void MainWindow::quit() {
  close();
}

void MainWindow::goUp() {
  if (locker_.Busy()) return;
  browser_->GoUp();
}

void MainWindow::showAbout() {
  aboutDialog_->exec();
}

void MainWindow::showHelp() {
  OpenHelp(this);
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // Half a lock is never left behind: the window stays until the operation is over.
  if (locker_.Busy()) {
    // Ignoring the event keeps the window open; the Quit command and the title bar's close button
    // both end up here.
    event->ignore();
    return;
  }
  QMainWindow::closeEvent(event);
}

void MainWindow::ShowProgress(const std::string& caption) {
  // The commands go off first, so none can be clicked while the progress window is up;
  // CloseProgress turns them back on in the opposite order.
  setCommandsEnabled(false);
  DesktopUi::ShowProgress(caption);
}

void MainWindow::CloseProgress() {
  DesktopUi::CloseProgress();
  setCommandsEnabled(true);
}

void MainWindow::setCommandsEnabled(bool enabled) {
  menuBar()->setEnabled(enabled);
  toolBar_->setEnabled(enabled);
  // Disabling the central widget covers the Back button, the path box and both list views at once.
  centralWidget()->setEnabled(enabled);
}

void MainWindow::RefreshBrowser() {
  browser_->Refresh();
}

void MainWindow::ClearSelection() {
  browser_->ClearSelection();
}

// The operations call this. The followSelection that landOn runs afterwards turns LOCK back on if
// the new highlight allows it.
void MainWindow::DisableLock() {
  lockAction_->setEnabled(false);
}

void MainWindow::DisableUnlock() {
  unlockAction_->setEnabled(false);
}

}  // namespace selvane::desktop
