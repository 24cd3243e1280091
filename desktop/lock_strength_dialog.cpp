/*
 * Builds the lock-strength question: two radio buttons in one exclusive group, each followed by an
 * indented explanation. The button for the stored setting starts checked. OK runs confirm, which
 * stores the checked choice through StoreLockStrength. The dialog closes only when that succeeds,
 * so after an error it stays open for another try.
 */
#include "desktop/lock_strength_dialog.h"

#include <QButtonGroup>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "desktop/lock_strength_choice.h"

namespace selvane::desktop {
namespace {

// A choice's explanation, indented under its button so that it reads as part of it.
QLabel* Explanation(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setWordWrap(true);
  // The 24-pixel left margin sets the text in under its radio button; the 8-pixel bottom margin
  // separates it from the next choice.
  label->setContentsMargins(24, 0, 0, 8);
  return label;
}

}  // namespace

LockStrengthDialog::LockStrengthDialog(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("lockStrengthDialog"));
  setWindowTitle(tr("Lock Strength"));

  auto* question = new QLabel(tr("How should new locks protect your files?"), this);
  standard_ = new QRadioButton(tr("&Standard"), this);
  standard_->setObjectName(QStringLiteral("StandardButton"));
  strong_ = new QRadioButton(tr("S&trong"), this);
  strong_->setObjectName(QStringLiteral("StrongButton"));
  // In one QButtonGroup, checking one button unchecks the other, so exactly one choice is ever
  // set.
  auto* group = new QButtonGroup(this);
  group->addButton(standard_);
  group->addButton(strong_);
  // Reading the stored setting means the dialog starts at the strength now in effect, standard
  // when strong is not stored.
  const bool strong = settings::ReadLockStrength() == settings::LockStrength::kStrong;
  (strong ? strong_ : standard_)->setChecked(true);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
  ok_ = buttons->button(QDialogButtonBox::Ok);
  // Only accepted is connected, and it goes to confirm rather than straight to accept, so OK
  // cannot close the dialog without storing.
  connect(buttons, &QDialogButtonBox::accepted, this, &LockStrengthDialog::confirm);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(question);
  layout->addWidget(standard_);
  layout->addWidget(Explanation(
      tr("Only hides the files: every copy of the program knows the archive password, so "
         "anyone who has the program can open the archive."),
      this));
  layout->addWidget(strong_);
  layout->addWidget(Explanation(
      tr("Encrypts the files with AES-256 under a key of your own, wrapped by your access "
         "password: only your access password, or the recovery key shown next, opens the "
         "archive."),
      this));
  layout->addWidget(new QLabel(tr("You can change this at any time in Settings."), this));
  layout->addWidget(buttons);
  setMinimumWidth(420);
}

void LockStrengthDialog::confirm() {
  const settings::LockStrength chosen =
      strong_->isChecked() ? settings::LockStrength::kStrong : settings::LockStrength::kStandard;
  // On failure StoreLockStrength has already shown the error, and the dialog stays open.
  if (StoreLockStrength(this, chosen)) accept();
}

}  // namespace selvane::desktop
