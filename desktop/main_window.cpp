#include "desktop/main_window.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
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
#include "desktop/input_dialog.h"
#include "desktop/notice_dialog.h"
#include "desktop/password_dialog.h"
#include "desktop/progress_window.h"
#include "desktop/setting_dialog.h"
#include "locker/lock_names.h"
#include "password/password_state.h"
#include "password/password_store.h"
#include "settings/list_colour.h"
#include "settings/setting_file.h"
#include "settings/setting_keys.h"
#include "settings/view_style.h"

namespace selvane::desktop {
namespace {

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
  return style.color(QPalette::Base);
}

}  // namespace

TForm1::TForm1(QWidget* parent)
    : QMainWindow(parent), DesktopUi(this, new Tfmprocess(this)), locker_(*this) {
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(tr("Selvane"));
  setWindowIcon(ProgramIcon());

  ToolBar1_ = new QToolBar(tr("Commands"), this);
  ToolBar1_->setObjectName(QStringLiteral("ToolBar1"));
  ToolBar1_->setMovable(false);
  ToolBar1_->setFloatable(false);
  ToolBar1_->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  ToolBar1_->setIconSize(QSize(35, 35));
  ToolBar1_->setMinimumHeight(59);
  addToolBar(Qt::TopToolBarArea, ToolBar1_);

  Lock1_ = AddCommand("Lock1", tr("&Lock"), tr("LOCK"), IconFor(CommandIcon::kLock),
                      QKeySequence(Qt::CTRL | Qt::Key_L), &TForm1::ToolButton1Click);
  Unlock1_ = AddCommand("Unlock1", tr("&Unlock"), tr("UNLOCK"), IconFor(CommandIcon::kUnlock),
                        QKeySequence(Qt::CTRL | Qt::Key_U), &TForm1::ToolButton2Click);
  QAction* settings =
      AddCommand("Settings1", tr("&Settings"), tr("SETTINGS"), IconFor(CommandIcon::kSettings),
                 QKeySequence(Qt::CTRL | Qt::Key_Comma), &TForm1::ToolButton3Click);
  QAction* password =
      AddCommand("Password1", tr("&Password"), tr("PASSWORD"), IconFor(CommandIcon::kPassword),
                 QKeySequence(), &TForm1::ToolButton5Click);
  QAction* quit = AddCommand("Exit1", tr("&Quit"), tr("QUIT"), IconFor(CommandIcon::kQuit),
                             QKeySequence::Quit, &TForm1::ToolButton4Click);
  // Until something is clicked there is nothing to lock or unlock.
  Lock1_->setEnabled(false);
  Unlock1_->setEnabled(false);
  const std::pair<QAction*, const char*> buttons[] = {{Lock1_, "ToolButton1"},
                                                      {Unlock1_, "ToolButton2"},
                                                      {settings, "ToolButton3"},
                                                      {password, "ToolButton5"},
                                                      {quit, "ToolButton4"}};
  for (const auto& [action, name] : buttons) {
    ToolBar1_->addAction(action);
    QWidget* button = ToolBar1_->widgetForAction(action);
    button->setObjectName(QString::fromLatin1(name));
    button->setMinimumSize(70, 55);
  }

  QMenu* file = menuBar()->addMenu(tr("&File"));
  file->addAction(Lock1_);
  file->addAction(Unlock1_);
  file->addSeparator();
  file->addAction(settings);
  file->addAction(password);
  file->addSeparator();
  file->addAction(quit);
  QMenu* help = menuBar()->addMenu(tr("&Help"));
  QAction* about = help->addAction(tr("&About"), this, &TForm1::Abaut1Click);
  about->setObjectName(QStringLiteral("Abaut1"));
  QAction* help_page = help->addAction(tr("&Help"), this, &TForm1::Help2Click);
  help_page->setObjectName(QStringLiteral("Help2"));
  help_page->setShortcut(QKeySequence::HelpContents);

  browser_ = new FolderBrowser;
  browser_->SetContextActions({Lock1_, Unlock1_});
  connect(browser_, &FolderBrowser::Clicked, this, &TForm1::ShellListView1Click);

  SpeedButton1_ = new QToolButton;
  SpeedButton1_->setObjectName(QStringLiteral("SpeedButton1"));
  SpeedButton1_->setIcon(IconFor(CommandIcon::kBack));
  SpeedButton1_->setAccessibleName(tr("Back"));
  SpeedButton1_->setFixedSize(30, 28);
  SpeedButton1_->setShortcut(QKeySequence(Qt::ALT | Qt::Key_Up));
  connect(SpeedButton1_, &QToolButton::clicked, this, &TForm1::SpeedButton1Click);

  auto* panel = new QHBoxLayout;
  panel->setContentsMargins(0, 0, 0, 0);
  panel->setSpacing(2);
  panel->addWidget(SpeedButton1_);
  panel->addWidget(browser_->PathBox(), 1);
  browser_->PathBox()->setMinimumHeight(28);
  auto* central = new QWidget;
  auto* column = new QVBoxLayout(central);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addLayout(panel);
  column->addWidget(browser_, 1);
  setCentralWidget(central);
  setTabOrder(SpeedButton1_, browser_->PathBox());
  setTabOrder(browser_->PathBox(), browser_->DetailsView());
  setTabOrder(browser_->DetailsView(), browser_->IconsView());

  StatusBar1_ = new QLabel;
  StatusBar1_->setObjectName(QStringLiteral("StatusBar1"));
  statusBar()->addWidget(StatusBar1_, 1);

  Fmsetting_ = new TFmsetting(this);
  connect(Fmsetting_, &TFmsetting::Applied, this, &TForm1::FormActivate);
  aboutform_ = new Taboutform(this);

  Timer1_ = new QTimer(this);
  Timer1_->setObjectName(QStringLiteral("Timer1"));
  Timer1_->setInterval(500);
  connect(Timer1_, &QTimer::timeout, this, &TForm1::Timer1Timer);
  Timer1_->start();

  setMinimumSize(383, 334);
  resize(582, 408);
  if (const QScreen* screen = QApplication::primaryScreen()) {
    QRect frame(QPoint(), size());
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
  }
  browser_->setFocus();
}

TForm1::~TForm1() = default;

QAction* TForm1::AddCommand(const char* name, const QString& text, const QString& caption,
                            const QIcon& icon, const QKeySequence& shortcut,
                            void (TForm1::*handler)()) {
  auto* action = new QAction(icon, text, this);
  action->setObjectName(QString::fromLatin1(name));
  action->setIconText(caption);
  if (!shortcut.isEmpty()) action->setShortcut(shortcut);
  connect(action, &QAction::triggered, this, handler);
  return action;
}

QString TForm1::StatusText() const {
  return StatusBar1_->text();
}

void TForm1::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (shown_) return;
  shown_ = true;
  // The gate runs once the window is on screen, from the event loop, so that it can close
  // the window it guards.
  QMetaObject::invokeMethod(this, &TForm1::FormShow, Qt::QueuedConnection);
}

void TForm1::FormShow() {
  try {
    if (!password::HasPassWord()) {
      password::PasswordAccepted = true;
      Tfmpassword fmpassword(this);
      fmpassword.exec();
      return;
    }
    password::PasswordMode = password::kChangePassword;
    if (!password::PasswordAccepted) {
      Tfminput fminput(this);
      fminput.exec();
      if (!password::PasswordAccepted) close();
    }
  } catch (const std::exception& error) {
    // A store that cannot be read lets nobody through.
    ShowError(this, QString::fromStdString(error.what()));
    close();
  }
}

bool TForm1::event(QEvent* event) {
  if (event->type() == QEvent::WindowActivate) FormActivate();
  return QMainWindow::event(event);
}

void TForm1::FormActivate() {
  ActiveTicks_ = 0;
  browser_->PathBox()->setEditable(false);
  const std::string view =
      settings::ReadSettingString(settings::kViewKey, settings::kWindowDefaultView);
  if (const std::optional<settings::ViewStyle> style = settings::WindowViewStyle(view)) {
    browser_->SetStyle(*style);
  }
  const int32_t colour = settings::ReadSettingInteger(settings::kColorKey, settings::kDefaultColor);
  browser_->SetColour(ColourFor(settings::DecodeListColour(colour)));
}

void TForm1::ShellListView1Click() {
  if (locker_.Busy() || !browser_->HasSelection()) return;
  SelectedPath_ = browser_->SelectedPath();
  const std::string path = SelectedPath_.toStdString();
  bool lock = true;
  bool unlock = false;
  if (locker::IsLockedArchive(path)) {
    lock = false;
    unlock = true;
  } else if (path == "/") {
    lock = false;
  }
  Lock1_->setEnabled(lock);
  Unlock1_->setEnabled(unlock);
  StatusBar1_->setText(SelectedPath_);
}

void TForm1::Timer1Timer() {
  if (locker_.Busy()) return;
  if (isActiveWindow()) {
    ++ActiveTicks_;
    if (ActiveTicks_ < 2) browser_->Refresh();
  } else {
    ActiveTicks_ = 0;
  }
}

void TForm1::ToolButton1Click() {
  if (locker_.Busy() || !Lock1_->isEnabled()) return;
  try {
    // The archive is named after the item's own name, which is what the list shows for it.
    const QString name = QFileInfo(SelectedPath_).fileName();
    const locker::Outcome outcome = locker_.Lock(
        SelectedPath_.toStdString(), browser_->CurrentFolder().toStdString(), name.toStdString());
    if (outcome == locker::Outcome::kDone && locker_.SomethingKept()) {
      ShowNotice(this, tr("Some items stayed in place: the archive does not hold them "
                          "(unreadable, special, or changed while the lock ran)."));
    }
  } catch (const std::exception& error) {
    ShowError(this, QString::fromStdString(error.what()));
  }
}

void TForm1::ToolButton2Click() {
  if (locker_.Busy() || !Unlock1_->isEnabled()) return;
  try {
    locker_.Unlock(SelectedPath_.toStdString(), browser_->CurrentFolder().toStdString());
  } catch (const std::exception& error) {
    ShowError(this, QString::fromStdString(error.what()));
  }
}

void TForm1::ToolButton3Click() {
  if (locker_.Busy()) return;
  Fmsetting_->exec();
}

void TForm1::ToolButton5Click() {
  if (locker_.Busy()) return;
  password::PasswordAccepted = true;
  Tfmpassword fmpassword(this);
  fmpassword.exec();
}

void TForm1::ToolButton4Click() {
  close();
}

void TForm1::SpeedButton1Click() {
  if (locker_.Busy()) return;
  browser_->GoUp();
}

void TForm1::Abaut1Click() {
  aboutform_->exec();
}

void TForm1::Help2Click() {
  OpenHelp(this);
}

void TForm1::closeEvent(QCloseEvent* event) {
  // Half a lock is never left behind: the window stays until the operation is over.
  if (locker_.Busy()) {
    event->ignore();
    return;
  }
  QMainWindow::closeEvent(event);
}

void TForm1::ShowProgress(const std::string& caption) {
  SetCommandsEnabled(false);
  DesktopUi::ShowProgress(caption);
}

void TForm1::CloseProgress() {
  DesktopUi::CloseProgress();
  SetCommandsEnabled(true);
}

void TForm1::SetCommandsEnabled(bool enabled) {
  menuBar()->setEnabled(enabled);
  ToolBar1_->setEnabled(enabled);
  centralWidget()->setEnabled(enabled);
}

void TForm1::RefreshBrowser() {
  browser_->Refresh();
}

void TForm1::ClearSelection() {
  browser_->ClearSelection();
}

void TForm1::DisableLock() {
  Lock1_->setEnabled(false);
}

void TForm1::DisableUnlock() {
  Unlock1_->setEnabled(false);
}

}  // namespace selvane::desktop
