// MainWindow: the main window. A tool bar and a menu with the commands, the folder browser under
// them, a status bar with the highlighted item. It runs the password gate when first shown and
// lists no folder until the gate is passed, applies the view settings whenever it becomes
// active, enables LOCK or UNLOCK by the item highlighted in the list (and only while one is),
// and re-reads the folder once each time the user comes back to it. LOCK and UNLOCK act on the
// highlighted item and nothing else, and put what they make beside it.
//
// The lock and unlock operations run on this thread and pump events while they work, so that
// the progress window repaints; the commands are disabled meanwhile and every handler checks
// that no operation is running.
#pragma once

#include <QMainWindow>
#include <QString>

#include "desktop/desktop_ui.h"
#include "locker/locker.h"

class QAction;
class QFileInfo;
class QLabel;
class QTimer;
class QToolBar;
class QToolButton;

namespace selvane::desktop {

class FolderBrowser;
class AboutDialog;
class SettingsDialog;

class MainWindow : public QMainWindow, public DesktopUi {
  Q_OBJECT

 public:
  explicit MainWindow(QWidget* parent = nullptr);
  ~MainWindow() override;

  FolderBrowser* browser() const { return browser_; }
  ProgressWindow* progressWindow() const { return progress_; }
  SettingsDialog* settingsDialog() const { return settingsDialog_; }
  AboutDialog* aboutDialog() const { return aboutDialog_; }
  QTimer* refreshTimer() const { return refreshTimer_; }
  // The highlighted item's path, "" when nothing is highlighted.
  QString selectedPath() const;
  qint64 activeTicks() const { return activeTicks_; }
  // Sizes and places the window within `available` (a screen's free area): the usual size and
  // minimum where they fit, centred.
  void fitTo(const QRect& available);
  // The program's exit status once the window has closed: 1 when the gate turned the user
  // away (wrong passwords, no first password set, an unreadable store), 0 otherwise.
  int exitStatus() const { return turnedAway_ ? 1 : 0; }
  QString statusText() const;
  // The strength of new locks as the status bar shows it at all times.
  QString strengthText() const;
  locker::Locker& operations() { return locker_; }

  // What the operations ask of the window besides DesktopUi's boxes and progress.
  void ShowProgress(const std::string& caption) override;
  void CloseProgress() override;
  void RefreshBrowser() override;
  void ClearSelection() override;
  void DisableLock() override;
  void DisableUnlock() override;

 public slots:
  void runGate();
  void applySettings();
  void followSelection();
  void refreshOnReturn();
  void lockSelected();
  void unlockSelected();
  void showSettings();
  void changePassword();
  void quit();
  void goUp();
  void showAbout();
  void showHelp();

 protected:
  void showEvent(QShowEvent* event) override;
  bool event(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  QAction* addCommand(const char* name, const QString& text, const QString& caption,
                      const QIcon& icon, const QKeySequence& shortcut,
                      void (MainWindow::*handler)());
  void setCommandsEnabled(bool enabled);
  // The list shows the home folder only once the gate has been passed.
  void openHome();
  // The status bar's word for the strength of new locks, from the settings.
  void showStrength();
  // After an operation: highlights the item of that name once the list has re-read its folder,
  // and gives the list the focus.
  void landOn(const QString& name);
  // Why locking `item` cannot work (a name too long for its archive, a folder that takes no
  // files, the archive's name taken), in the user's words; "" when nothing is in the way.
  QString lockObstacle(const QFileInfo& item) const;

  locker::Locker locker_;
  FolderBrowser* browser_;
  SettingsDialog* settingsDialog_;
  AboutDialog* aboutDialog_;
  QTimer* refreshTimer_;
  QToolBar* toolBar_;
  QToolButton* upButton_;
  QLabel* statusLabel_;
  QLabel* strengthLabel_;
  QAction* lockAction_;
  QAction* unlockAction_;
  qint64 activeTicks_ = 0;
  bool turnedAway_ = false;
  bool shown_ = false;
};

}  // namespace selvane::desktop
