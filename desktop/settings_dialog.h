// SettingsDialog: the settings dialog, which edits the list's view style, the size above which
// a lock asks first (one of the choices, or a size typed with its unit), the largest item a
// lock takes (a size, or "No limit"), and the strength of new locks. Each showing reads setting.ini
// again; OK writes the keys and tells the main window, which applies them at once; Cancel writes
// nothing. The first OK with the strong lock chosen makes the archive key and shows its recovery
// key.
#pragma once

#include <QDialog>
#include <QString>
#include <cstdint>
#include <optional>

class QComboBox;
class QRadioButton;

namespace selvane::desktop {

class SettingsDialog : public QDialog {
  Q_OBJECT

 public:
  explicit SettingsDialog(QWidget* parent = nullptr);

  // The name the radio buttons last chose; it outlives a Cancel.
  const QString& ViewName() const { return ViewName_; }

  QRadioButton* viewButton(int number) const { return radio_[number - 1]; }
  QComboBox* warningSizeBox() const { return warningSizeBox_; }
  QComboBox* sizeLimitBox() const { return sizeLimitBox_; }
  // "Standard" (0) or "Strong" (1).
  QComboBox* StrengthBox() const { return strength_; }

 signals:
  // OK has written the settings; the main window re-reads them (its prepare).
  void Applied();

 public slots:
  void prepare();
  void confirm();
  void cancel();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void viewButtonToggled(int number, bool checked);

  QRadioButton* radio_[4];
  QComboBox* warningSizeBox_;
  QComboBox* sizeLimitBox_;
  QComboBox* strength_;
  QString ViewName_;
  // A size typed earlier and stored as such, shown in the box in place of a choice.
  std::optional<uint64_t> customSize_;
  bool typed_ = false;
};

}  // namespace selvane::desktop
