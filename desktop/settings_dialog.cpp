/*
 * Edits four settings: view style, warning size, size limit and lock strength. prepare reads them
 * all on every show. confirm first checks both typed sizes, refusing either with a notice and
 * writing nothing, then writes everything inside the callback given to StoreLockStrength. It emits
 * Applied and accepts only when that reports true. The view choice lives in ViewName_, set by the
 * radio buttons' toggled handler. The warning choice is stored either as a list index or as a
 * custom size, according to typed_, which marks free text typed since the last list choice.
 */
#include "desktop/settings_dialog.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "desktop/lock_strength_choice.h"
#include "desktop/notice_dialog.h"
#include "settings/lock_strength.h"
#include "settings/setting_file.h"
#include "settings/setting_keys.h"
#include "settings/size_limit.h"
#include "settings/size_text.h"
#include "settings/view_style.h"
#include "settings/warning_threshold.h"

namespace selvane::desktop {
namespace {

// The buttons in their order on screen, with the style each stands for.
constexpr settings::ViewStyle kButtonStyles[4] = {
    settings::ViewStyle::kReport, settings::ViewStyle::kIcon, settings::ViewStyle::kList,
    settings::ViewStyle::kSmallIcon};

}  // namespace

SettingsDialog::SettingsDialog(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("settingsDialog"));
  setWindowTitle(tr("Settings"));

  const QString captions[4] = {tr("&Details"), tr("&Tiles"), tr("&List"), tr("&Icons")};
  auto* view_box = new QGroupBox(tr("View Style"), this);
  auto* view_row = new QHBoxLayout(view_box);
  auto* group = new QButtonGroup(this);
  group->setExclusive(true);
  // The loop index i is radio_[i] and kButtonStyles[i]; the handler gets i + 1, so button number n
  // maps back to kButtonStyles[n - 1].
  for (int i = 0; i < 4; ++i) {
    radio_[i] = new QRadioButton(captions[i], view_box);
    radio_[i]->setObjectName(QStringLiteral("RadioButton%1").arg(i + 1));
    group->addButton(radio_[i]);
    view_row->addWidget(radio_[i]);
    // A button checked by reading the file runs its handler as a click does.
    connect(radio_[i], &QRadioButton::toggled, this,
            [this, i](bool checked) { viewButtonToggled(i + 1, checked); });
  }

  auto* message_box = new QGroupBox(tr("Show Message"), this);
  auto* label = new QLabel(
      tr("Show &message when the size of the being locked folder is bigger than"), message_box);
  label->setWordWrap(true);
  warningSizeBox_ = new QComboBox(message_box);
  warningSizeBox_->setObjectName(QStringLiteral("ComboBox1"));
  warningSizeBox_->setEditable(true);
  warningSizeBox_->setInsertPolicy(QComboBox::NoInsert);
  // The four items are indices 0 to 3, the index stored under kMessageKey; "Skip" is index 3.
  warningSizeBox_->addItems({tr("100MB"), tr("500MB"), tr("1GB"), tr("Skip")});
  warningSizeBox_->setCurrentIndex(0);
  label->setBuddy(warningSizeBox_);
  // textEdited comes only from typing, so setEditText in prepare leaves typed_ as it is; a choice
  // from the list sets it back to false.
  connect(warningSizeBox_->lineEdit(), &QLineEdit::textEdited, this, [this]() { typed_ = true; });
  connect(warningSizeBox_, &QComboBox::activated, this, [this]() { typed_ = false; });
  auto* message_row = new QVBoxLayout(message_box);
  message_row->addWidget(label);
  message_row->addWidget(warningSizeBox_, 0, Qt::AlignLeft);

  // The largest folder or file a lock takes: a size with its unit, or no limit.
  auto* limit_label = new QLabel(tr("Lock items up to"), message_box);
  sizeLimitBox_ = new QComboBox(message_box);
  sizeLimitBox_->setObjectName(QStringLiteral("SizeLimitBox"));
  sizeLimitBox_->setEditable(true);
  sizeLimitBox_->setInsertPolicy(QComboBox::NoInsert);
  // Item 1, "No limit", is the text prepare shows and confirm tests for no limit, in whatever
  // language it is translated.
  sizeLimitBox_->addItems({tr("300MB"), tr("No limit")});
  limit_label->setBuddy(sizeLimitBox_);
  auto* limit_row = new QHBoxLayout;
  limit_row->addWidget(limit_label);
  limit_row->addWidget(sizeLimitBox_, 0, Qt::AlignLeft);
  limit_row->addStretch(1);
  message_row->addLayout(limit_row);

  auto* strength_box = new QGroupBox(tr("Lock Strength"), this);
  // Alt+L belongs to the List view button.
  auto* strength_label = new QLabel(tr("&New locks are"), strength_box);
  strength_ = new QComboBox(strength_box);
  strength_->setObjectName(QStringLiteral("StrengthBox"));
  strength_->addItems({tr("Standard"), tr("Strong")});
  strength_->setItemData(0,
                         tr("Any copy of the program opens them: hides the content from a "
                            "glance, protects it from nobody"),
                         Qt::ToolTipRole);
  strength_->setItemData(1,
                         tr("AES-256 under your own archive key: only your access password "
                            "or your recovery key opens them"),
                         Qt::ToolTipRole);
  strength_label->setBuddy(strength_);
  auto* strength_row = new QHBoxLayout(strength_box);
  strength_row->addWidget(strength_label);
  strength_row->addWidget(strength_, 0, Qt::AlignLeft);
  strength_row->addStretch(1);

  auto* ok = new QPushButton(tr("OK"), this);
  ok->setObjectName(QStringLiteral("Button2"));
  ok->setDefault(true);
  auto* cancel = new QPushButton(tr("Cancel"), this);
  cancel->setObjectName(QStringLiteral("Button3"));
  connect(ok, &QPushButton::clicked, this, &SettingsDialog::confirm);
  connect(cancel, &QPushButton::clicked, this, &SettingsDialog::cancel);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(ok);
  buttons->addWidget(cancel);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(view_box);
  layout->addWidget(message_box);
  layout->addWidget(strength_box);
  layout->addStretch(1);
  layout->addLayout(buttons);
  layout->activate();
  setMinimumSize(341, 176);
  // 341 by 176 is the floor, both as the minimum and as the starting size.
  resize(qMax(341, sizeHint().width()), qMax(176, sizeHint().height()));
}

void SettingsDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  prepare();
}

void SettingsDialog::prepare() {
  const std::string view =
      settings::ReadSettingString(settings::kViewKey, settings::kDialogDefaultView);
  // A stored name that DialogViewStyle does not accept checks no button, and ViewName_ keeps the
  // value it had.
  if (const std::optional<settings::ViewStyle> style = settings::DialogViewStyle(view)) {
    for (int i = 0; i < 4; ++i) {
      if (kButtonStyles[i] == *style) radio_[i]->setChecked(true);
    }
  }
  const int32_t message =
      settings::ReadSettingInteger(settings::kMessageKey, settings::kDefaultMessage);
  // A stored index out of range, such as 7 in a list of 4, gives index -1: no item is chosen.
  warningSizeBox_->setCurrentIndex(message >= 0 && message < warningSizeBox_->count() ? message
                                                                                      : -1);
  // A stored custom size replaces the shown text with its own wording, through SizeText.
  customSize_ = settings::ReadCustomWarningSize();
  if (customSize_)
    warningSizeBox_->setEditText(QString::fromStdString(settings::SizeText(*customSize_)));
  // Each show starts with no typed text pending, so confirm keeps the stored custom size unless
  // the user types again.
  typed_ = false;
  const std::optional<uint64_t> limit = settings::ReadSizeLimit();
  // With no stored limit, the field shows the "No limit" item's text.
  sizeLimitBox_->setEditText(limit ? QString::fromStdString(settings::SizeText(*limit))
                                   : sizeLimitBox_->itemText(1));
  // The cast relies on the combo's order, Standard then Strong, matching the LockStrength values.
  strength_->setCurrentIndex(static_cast<int>(settings::ReadLockStrength()));
}

void SettingsDialog::viewButtonToggled(int number, bool checked) {
  // Only the button that turns on writes; the one turning off is ignored.
  if (checked) ViewName_ = QString::fromLatin1(settings::ViewStyleName(kButtonStyles[number - 1]));
}

void SettingsDialog::confirm() {
  // A typed size is checked before anything is written: a size that cannot be read is
  // refused, never stored as "never ask".
  std::optional<uint64_t> size = customSize_;
  int message = warningSizeBox_->currentIndex();
  if (typed_) {
    const QString typed = warningSizeBox_->currentText().trimmed();
    // The match ignores case, so a typed "1gb" finds "1GB" at index 2; the custom size is dropped
    // and the index is stored.
    message = warningSizeBox_->findText(typed, Qt::MatchFixedString);
    size.reset();
    if (message < 0) {
      // Text not in the list must parse as a size. Otherwise a notice shows, the field is selected
      // for retyping, and nothing is written.
      size = settings::ParseSizeText(typed.toStdString());
      if (!size) {
        ShowNotice(this, tr("\"%1\" is not a size. Type a size with its unit, such as 50MB or "
                            "1.5 GB, or choose one from the list.")
                             .arg(typed));
        warningSizeBox_->setFocus();
        warningSizeBox_->lineEdit()->selectAll();
        return;
      }
    }
  }
  // The limit likewise: "No limit", or a size with its unit.
  const QString limit_text = sizeLimitBox_->currentText().trimmed();
  std::optional<uint64_t> limit;
  // The "No limit" text, in any case, leaves limit empty. Any other text must parse to a size
  // above zero, so "0MB" is refused like text that cannot be read.
  if (limit_text.compare(sizeLimitBox_->itemText(1), Qt::CaseInsensitive) != 0) {
    limit = settings::ParseSizeText(limit_text.toStdString());
    if (!limit || *limit == 0) {
      ShowNotice(this, tr("\"%1\" is not a size. Type a size with its unit, such as 300MB or "
                          "2 GB, or choose \"No limit\".")
                           .arg(limit_text));
      sizeLimitBox_->setFocus();
      sizeLimitBox_->lineEdit()->selectAll();
      return;
    }
  }
  // The index becomes the strength by the order noted in prepare.
  const auto strength = static_cast<settings::LockStrength>(strength_->currentIndex());
  const bool stored = StoreLockStrength(this, strength, [&]() {
    settings::WriteSettingString(settings::kViewKey, ViewName_.toStdString());
    // A custom size is written only when no list item matched and a size exists; otherwise the
    // index goes under kMessageKey.
    if (message < 0 && size) {
      settings::WriteWarningSize(*size);
    } else {
      settings::WriteSettingInteger(settings::kMessageKey, message);
    }
    settings::WriteSizeLimit(limit);
  });
  // When StoreLockStrength returns false, the dialog stays open with nothing applied.
  if (!stored) return;
  // Applied is emitted before the dialog closes.
  emit Applied();
  accept();
}

void SettingsDialog::cancel() {
  // Cancel writes nothing; the next show reads the stored values again.
  reject();
}

}  // namespace selvane::desktop
