// The folder browser of the main window: the folder list ShellListView1 and the path box
// ShellComboBox1 above it, over the file system. It lists one folder at a time, folders first
// and then by name, in one of four view styles (a locked archive by its item's name, with the
// lock icon and type, its file name in a tool tip), and offers what the lock and unlock commands
// need of it: the highlighted item's path and name, the folder shown, a refresh that keeps the
// highlighted item (by name, wherever it moved), and going up.
//
// The list re-reads its folder only when asked (a refresh, the main window's timer, going to a
// folder); it does not watch the folder, so what it shows changes only at those moments.
#pragma once

#include <QFileIconProvider>
#include <QIcon>
#include <QList>
#include <QString>
#include <QWidget>

#include "settings/view_style.h"

class QAction;
class QAbstractItemView;
class QComboBox;
class QFileSystemModel;
class QListView;
class QModelIndex;
class QSortFilterProxyModel;
class QStackedWidget;
class QTreeView;

namespace selvane::desktop {

// Gives locked archives their own icon and type name.
class LockedIconProvider : public QFileIconProvider {
 public:
  LockedIconProvider();
  QIcon icon(IconType type) const override { return QFileIconProvider::icon(type); }
  QIcon icon(const QFileInfo& info) const override;
  QString type(const QFileInfo& info) const override;

 private:
  // Made once on the user-interface thread: the model asks from a thread of its own.
  QIcon locked_;
};

class FolderBrowser : public QWidget {
  Q_OBJECT

 public:
  explicit FolderBrowser(QWidget* parent = nullptr);

  // The path box, for the main window to place beside its Back button.
  QComboBox* PathBox() const { return ShellComboBox1_; }
  // The view that shows the list in the current style.
  QAbstractItemView* ListView() const;
  QTreeView* DetailsView() const { return details_; }
  QListView* IconsView() const { return icons_; }

  // The folder the list and the path box show; "" until the first SetFolder, and until then
  // both are empty.
  QString CurrentFolder() const { return current_folder_; }
  void SetFolder(const QString& folder);
  // Goes to the parent folder; at "/", or with no folder yet, nothing changes.
  void GoUp();
  // Re-reads the folder, then highlights the item that was highlighted before if it is still
  // there, wherever the re-read put it; nothing otherwise. Loaded() follows.
  void Refresh();

  bool HasSelection() const;
  int SelectedRow() const;  // -1 when nothing is selected
  // The highlighted item's path, "" when nothing is highlighted.
  QString selectedPath() const;
  // The highlighted item's file name.
  QString SelectedDisplayName() const;
  void ClearSelection();
  // Highlights the item of that file name in the list, as a click would; false when it is not
  // listed.
  bool SelectByName(const QString& name);
  // Highlights the item of that file name once the folder has been read (at once when it has
  // been), so that an item a refresh brings in can be chosen before it is listed.
  void SelectWhenLoaded(const QString& name);
  // File names in list order.
  QStringList Names() const;
  // The list's item of that file name, invalid when it is not listed.
  QModelIndex IndexOf(const QString& name) const;

  settings::ViewStyle Style() const { return style_; }
  void SetStyle(settings::ViewStyle style);
  void SetColour(const QColor& colour);

  // What the list's tool tip says over `index` of `view`: the full file name where the view cuts
  // the name short, and always for a locked archive (shown by its item's name); a cut size, type
  // or date in full; "" for no tool tip.
  QString ToolTipAt(QAbstractItemView* view, const QModelIndex& index) const;

  // Commands of the main window offered in the list's context menu.
  void SetContextActions(const QList<QAction*>& actions) { context_actions_ = actions; }

 signals:
  // The highlighted item changed, or went, by whatever means: a click, a key, type-ahead, a
  // re-read of the folder, going to another folder.
  void SelectionChanged();
  void FolderChanged(const QString& folder);
  // A locked archive was opened (Enter, a double click, Open in the context menu); it is the
  // highlighted item.
  void UnlockRequested();
  // The folder has been read (after SetFolder or Refresh).
  void Loaded();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Load(const QString& reselect_name);
  void OnDirectoryLoaded(const QString& path);
  void Open(const QModelIndex& index);
  void ShowContextMenu(QAbstractItemView* view, const QPoint& where);
  void FillPathBox();
  QModelIndex SelectedSourceIndex() const;

  LockedIconProvider icon_provider_;
  QFileSystemModel* model_ = nullptr;
  QSortFilterProxyModel* sorted_;
  QStackedWidget* stack_;
  QTreeView* details_;
  QListView* icons_;
  QComboBox* ShellComboBox1_;
  QList<QAction*> context_actions_;
  QString current_folder_;
  settings::ViewStyle style_ = settings::ViewStyle::kReport;
  QString reselect_name_;
  bool loading_ = false;
};

}  // namespace selvane::desktop
