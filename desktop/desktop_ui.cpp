#include "desktop/desktop_ui.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QProgressBar>

#include "desktop/notice_dialog.h"
#include "desktop/operation_text.h"
#include "desktop/progress_window.h"

namespace selvane::desktop {

DesktopUi::DesktopUi(QWidget* parent, ProgressWindow* progress)
    : parent_(parent), progress_(progress) {}

void DesktopUi::Message(const std::string& text) {
  ShowNotice(parent_, OperationText(text));
}

bool DesktopUi::AskYesNo(const std::string& text) {
  return AskNotice(parent_, OperationText(text));
}

void DesktopUi::ShowProgress(const std::string& caption) {
  progress_->setWindowTitle(OperationText(caption));
  progress_->show();
  progress_->raise();
}

void DesktopUi::SetProgress(int percent) {
  progress_->progressBar()->setValue(percent);
}

void DesktopUi::CloseProgress() {
  progress_->close();
}

EngineHooks DesktopUi::Hooks() {
  EngineHooks hooks;
  hooks.process_messages = []() { QCoreApplication::processEvents(); };
  hooks.message_box = [this](const std::string& text, const std::string& caption,
                             MessageButtons buttons) {
    QMessageBox::StandardButtons shown = QMessageBox::Ok;
    if (buttons == MessageButtons::kOkCancel) shown = QMessageBox::Ok | QMessageBox::Cancel;
    if (buttons == MessageButtons::kYesNo) shown = QMessageBox::Yes | QMessageBox::No;
    QMessageBox box(QMessageBox::NoIcon, QString::fromStdString(caption),
                    QString::fromStdString(text), shown, parent_);
    box.setTextFormat(Qt::PlainText);
    switch (box.exec()) {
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
    if (busy) {
      QApplication::setOverrideCursor(Qt::WaitCursor);
    } else {
      QApplication::restoreOverrideCursor();
    }
  };
  return hooks;
}

}  // namespace selvane::desktop
