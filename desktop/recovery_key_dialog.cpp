/*
 * Shows the given key in a read-only, fixed-width field sized to the whole key. Copy puts the
 * field's text on the system clipboard, and OK accepts. done clears the field however the dialog
 * closes, so the key no longer sits in the widget afterwards. A copy already on the clipboard
 * stays there.
 */
#include "desktop/recovery_key_dialog.h"

#include <QClipboard>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace selvane::desktop {

RecoveryKeyDialog::RecoveryKeyDialog(QWidget* parent, const QString& key) : QDialog(parent) {
  setObjectName(QStringLiteral("RecoveryKeyDialog"));
  setWindowTitle(tr("Recovery key"));

  auto* intro = new QLabel(tr("This is your recovery key. It is the password of every strong "
                              "archive: with it, 7-Zip, bsdtar or any ZIP tool that reads AES "
                              "opens them, with or without this program."),
                           this);
  intro->setWordWrap(true);
  key_edit_ = new QLineEdit(key, this);
  key_edit_->setObjectName(QStringLiteral("KeyEdit"));
  key_edit_->setReadOnly(true);
  key_edit_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  // The field is as wide as the key's text in this font plus 24 pixels, so the whole key shows
  // without scrolling.
  key_edit_->setMinimumWidth(key_edit_->fontMetrics().horizontalAdvance(key) + 24);
  copy_ = new QPushButton(tr("&Copy"), this);
  copy_->setObjectName(QStringLiteral("CopyButton"));
  connect(copy_, &QPushButton::clicked, this, &RecoveryKeyDialog::CopyClick);
  auto* key_row = new QHBoxLayout;
  key_row->addWidget(key_edit_, 1);
  key_row->addWidget(copy_);

  warning_ = new QLabel(
      tr("Write it down or keep it somewhere safe, away from this computer. It is shown only "
         "now; selvane --show-recovery-key prints it again after the access password. Anyone "
         "who has it can open your strong archives. If you lose both your access password and "
         "this key, the content of your strong archives is gone for good: nobody can open "
         "them."),
      this);
  warning_->setObjectName(QStringLiteral("Warning"));
  warning_->setWordWrap(true);

  ok_ = new QPushButton(tr("OK"), this);
  ok_->setObjectName(QStringLiteral("OkButton"));
  // As the default button, OK answers Enter.
  ok_->setDefault(true);
  connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(ok_);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(intro);
  layout->addLayout(key_row);
  layout->addWidget(warning_);
  layout->addLayout(buttons);
  // The width is at least 460; the height is what the layout asks.
  resize(qMax(460, sizeHint().width()), sizeHint().height());
}

void RecoveryKeyDialog::CopyClick() {
  QGuiApplication::clipboard()->setText(key_edit_->text());
}

void RecoveryKeyDialog::done(int result) {
  // The field is emptied before the base closes the dialog, on accept and reject alike.
  key_edit_->clear();
  QDialog::done(result);
}

}  // namespace selvane::desktop
