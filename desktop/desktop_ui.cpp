/*
 * Answers the lock and unlock operations through Qt widgets owned by the given parent, driving one
 * progress window. Every notice or question first hides that window so that nothing covers the
 * box. Message and AskYesNo leave it hidden, since their text ends the work, while AskRecoveryKey
 * and the engine's message box bring it back when it had been showing. Hooks hands the engine
 * callbacks that capture this object, so the object must outlive any use of them.
 */
#include "desktop/desktop_ui.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>

#include "desktop/notice_dialog.h"
#include "desktop/operation_text.h"
#include "desktop/progress_window.h"
#include "desktop/recovery_key_prompt.h"

namespace selvane::desktop {

DesktopUi::DesktopUi(QWidget* parent, ProgressWindow* progress)
    : parent_(parent), progress_(progress) {}

void DesktopUi::Message(const std::string& text) {
  // What the operations say comes at the end of their work: the result, or why it stopped.
  // The progress window must not cover it.
  progress_->hide();
  ShowNotice(parent_, OperationText(text));
}

bool DesktopUi::AskYesNo(const std::string& text) {
  progress_->hide();
  return AskNotice(parent_, OperationText(text));
}

std::optional<password::SecretText> DesktopUi::AskRecoveryKey(const std::string& reason) {
  // Remembered before hiding, so the window comes back only when it was on screen; a prompt raised
  // while no progress shows leaves it hidden.
  const bool showing = progress_->isVisible();
  progress_->hide();
  QMessageBox offer(QMessageBox::NoIcon, QObject::tr("Notice"), QString::fromStdString(reason),
                    QMessageBox::Cancel, parent_);
  offer.setObjectName(QStringLiteral("RecoveryKeyOffer"));
  QPushButton* use =
      offer.addButton(RecoveryKeyPrompt::tr("Use recovery key…"), QMessageBox::AcceptRole);
  use->setObjectName(QStringLiteral("UseRecoveryKey"));
  offer.setDefaultButton(use);
  offer.exec();
  std::optional<password::SecretText> key;
  if (offer.clickedButton() == use) {
    password::SecretText typed = RecoveryKeyPrompt::ask(parent_);
    // An empty entry counts as no key, so the caller gets nullopt just as it does for Cancel.
    if (!typed.View().empty()) key = std::move(typed);
  }
  if (showing) progress_->show();
  return key;
}

void DesktopUi::ShowProgress(const std::string& caption) {
  progress_->setWindowTitle(OperationText(caption));
  progress_->reset();
  progress_->show();
  // Over the middle of the window it belongs to, or of the screen without one; placed once
  // shown, when its frame is known.
  QRect frame(QPoint(), progress_->frameGeometry().size());
  // A parent that exists but is hidden would give a meaningless centre, so the screen's centre is
  // used instead; with no screen at all, the window stays where show put it.
  if (parent_ && parent_->isVisible()) {
    frame.moveCenter(parent_->frameGeometry().center());
  } else if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    frame.moveCenter(screen->availableGeometry().center());
  }
  // For a 300×120 frame over a parent centred at (800, 450), the top-left lands at about (651,
  // 391).
  progress_->move(frame.topLeft());
  progress_->raise();
}

void DesktopUi::SetProgress(int percent) {
  progress_->progressBar()->setValue(percent);
}

void DesktopUi::ReportProgress(const locker::ProgressReport& report) {
  progress_->showReport(report);
}

void DesktopUi::CloseProgress() {
  progress_->close();
}

EngineHooks DesktopUi::Hooks() {
  EngineHooks hooks;
  // Called by the engine during long work, so pending paint and input events are handled between
  // its steps.
  hooks.process_messages = []() { QCoreApplication::processEvents(); };
  hooks.message_box = [this](const std::string& text, const std::string& caption,
                             MessageButtons buttons) {
    // kOk, and any value not matched below, shows a lone OK button.
    QMessageBox::StandardButtons shown = QMessageBox::Ok;
    if (buttons == MessageButtons::kOkCancel) shown = QMessageBox::Ok | QMessageBox::Cancel;
    if (buttons == MessageButtons::kYesNo) shown = QMessageBox::Yes | QMessageBox::No;
    QMessageBox box(QMessageBox::NoIcon, QString::fromStdString(caption),
                    QString::fromStdString(text), shown, parent_);
    // Plain text, so the engine's messages and any file names in them are never read as rich-text
    // markup.
    box.setTextFormat(Qt::PlainText);
    // The engine asks in the middle of its work: the progress window steps aside for the
    // question and comes back after it.
    const bool progress_shown = progress_->isVisible();
    progress_->hide();
    const int answer = box.exec();
    if (progress_shown) progress_->show();
    switch (answer) {
      case QMessageBox::Yes:
        return MessageResult::kYes;
      case QMessageBox::No:
        return MessageResult::kNo;
      case QMessageBox::Cancel:
        return MessageResult::kCancel;
      default:
        // A box closed by Escape answers as its safe button would.
        return buttons == MessageButtons::kYesNo ? MessageResult::kNo : MessageResult::kOk;
    }
  };
  hooks.open_file_dialog = [this](const std::string& title, const std::string& filter,
                                  const std::string& start_folder) -> std::optional<std::string> {
    const QString chosen = QFileDialog::getOpenFileName(parent_, QString::fromStdString(title),
                                                        QString::fromStdString(start_folder),
                                                        QString::fromStdString(filter));
    // The dialog returns an empty string when it is cancelled, and that becomes nullopt.
    if (chosen.isEmpty()) return std::nullopt;
    return chosen.toStdString();
  };
  hooks.select_folder_dialog =
      [this](const std::string& start_folder) -> std::optional<std::string> {
    const QString chosen =
        QFileDialog::getExistingDirectory(parent_, QString(), QString::fromStdString(start_folder));
    if (chosen.isEmpty()) return std::nullopt;
    return chosen.toStdString();
  };
  hooks.busy_cursor = [](bool busy) {
    // Qt keeps override cursors on a stack, so each call with true needs one matching call with
    // false, or the wait cursor stays.
    if (busy) {
      QApplication::setOverrideCursor(Qt::WaitCursor);
    } else {
      QApplication::restoreOverrideCursor();
    }
  };
  return hooks;
}

}  // namespace selvane::desktop
