// TForm1: the main window. A tool bar and a menu with the commands, the folder browser under
// them, a status bar with the item last clicked. It runs the password gate when first shown,
// applies the view settings whenever it becomes active, enables LOCK or UNLOCK by what was
// clicked, and re-reads the folder once each time the user comes back to it.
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
class QLabel;
class QTimer;
class QToolBar;
class QToolButton;

namespace selvane::desktop {

class FolderBrowser;
class Taboutform;
class TFmsetting;

class TForm1 : public QMainWindow, public DesktopUi {
  Q_OBJECT

 public:
  explicit TForm1(QWidget* parent = nullptr);
  ~TForm1() override;

  FolderBrowser* Browser() const { return browser_; }
  Tfmprocess* fmprocess() const { return progress_; }
  TFmsetting* Fmsetting() const { return Fmsetting_; }
  Taboutform* aboutform() const { return aboutform_; }
  QTimer* Timer1() const { return Timer1_; }
  const QString& SelectedPath() const { return SelectedPath_; }
  qint64 ActiveTicks() const { return ActiveTicks_; }
  QString StatusText() const;
  locker::Locker& Locker() { return locker_; }

  // What the operations ask of the window besides DesktopUi's boxes and progress.
  void ShowProgress(const std::string& caption) override;
  void CloseProgress() override;
  void RefreshBrowser() override;
  void ClearSelection() override;
  void DisableLock() override;
  void DisableUnlock() override;

 public slots:
  void FormShow();
  void FormActivate();
  void ShellListView1Click();
  void Timer1Timer();
  void ToolButton1Click();
  void ToolButton2Click();
  void ToolButton3Click();
  void ToolButton5Click();
  void ToolButton4Click();
  void SpeedButton1Click();
  void Abaut1Click();
  void Help2Click();

 protected:
  void showEvent(QShowEvent* event) override;
  bool event(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  QAction* AddCommand(const char* name, const QString& text, const QString& caption,
                      const QIcon& icon, const QKeySequence& shortcut, void (TForm1::*handler)());
  void SetCommandsEnabled(bool enabled);

  locker::Locker locker_;
  FolderBrowser* browser_;
  TFmsetting* Fmsetting_;
  Taboutform* aboutform_;
  QTimer* Timer1_;
  QToolBar* ToolBar1_;
  QToolButton* SpeedButton1_;
  QLabel* StatusBar1_;
  QAction* Lock1_;
  QAction* Unlock1_;
  QString SelectedPath_;
  qint64 ActiveTicks_ = 0;
  bool shown_ = false;
};

}  // namespace selvane::desktop
