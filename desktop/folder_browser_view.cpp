#include "desktop/folder_browser_view.h"

#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QListView>
#include <QMenu>
#include <QShortcut>
#include <QSortFilterProxyModel>
#include <QStackedWidget>
#include <QToolTip>
#include <QTreeView>
#include <QUrl>
#include <QVBoxLayout>

#include "desktop/desktop_icons.h"
#include "desktop/locked_item_name.h"
#include "locker/lock_names.h"

namespace selvane::desktop {
namespace {

// Names as people read them: runs of digits by their value ("file2" before "file10"), letters
// without regard to case. The locale's collation cannot be relied on for this: the C locale's
// knows no numbers.
int CompareNames(const QString& left, const QString& right) {
  qsizetype i = 0;
  qsizetype j = 0;
  while (i < left.size() && j < right.size()) {
    if (left[i].isDigit() && right[j].isDigit()) {
      qsizetype i_end = i;
      qsizetype j_end = j;
      while (i_end < left.size() && left[i_end].isDigit()) ++i_end;
      while (j_end < right.size() && right[j_end].isDigit()) ++j_end;
      // Leading zeros aside, the longer run is the larger number.
      QStringView a = QStringView(left).mid(i, i_end - i);
      QStringView b = QStringView(right).mid(j, j_end - j);
      while (a.size() > 1 && a[0] == u'0') a = a.mid(1);
      while (b.size() > 1 && b[0] == u'0') b = b.mid(1);
      if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
      if (const int order = a.compare(b); order != 0) return order;
      i = i_end;
      j = j_end;
      continue;
    }
    const QChar a = left[i].toCaseFolded();
    const QChar b = right[j].toCaseFolded();
    if (a != b) return a < b ? -1 : 1;
    ++i;
    ++j;
  }
  if (i < left.size()) return 1;
  if (j < right.size()) return -1;
  return 0;
}

// Folders before everything else, then by name; locked archives shown by their item's name.
class FolderFirstOrder : public QSortFilterProxyModel {
 public:
  using QSortFilterProxyModel::QSortFilterProxyModel;

  // Only what is shown changes: editing a name in place still edits the whole file name
  // (EditRole), so a rename never drops the lock extension.
  QVariant data(const QModelIndex& index, int role) const override {
    if (index.column() == 0 && role == Qt::DisplayRole) {
      return LockedItemName(
          QSortFilterProxyModel::data(index, QFileSystemModel::FileNameRole).toString());
    }
    return QSortFilterProxyModel::data(index, role);
  }

 protected:
  bool lessThan(const QModelIndex& left, const QModelIndex& right) const override {
    const auto* files = static_cast<const QFileSystemModel*>(sourceModel());
    const bool left_folder = files->isDir(left);
    const bool right_folder = files->isDir(right);
    if (left_folder != right_folder) return left_folder;
    const QString left_name = files->fileName(left);
    const QString right_name = files->fileName(right);
    const int order = CompareNames(left_name, right_name);
    if (order != 0) return order < 0;
    return left_name < right_name;
  }
};

}  // namespace

LockedIconProvider::LockedIconProvider() : locked_(LockedArchiveIcon()) {}

QIcon LockedIconProvider::icon(const QFileInfo& info) const {
  if (info.isFile() && locker::IsLockedArchive(info.fileName().toStdString())) return locked_;
  return QFileIconProvider::icon(info);
}

QString LockedIconProvider::type(const QFileInfo& info) const {
  switch (locker::LockedArchiveKind(info.fileName().toStdString())) {
    case locker::LockedKind::kFolder:
      return QObject::tr("Locked folder");
    case locker::LockedKind::kFile:
      return QObject::tr("Locked file");
    case locker::LockedKind::kNone:
      break;
  }
  return QFileIconProvider::type(info);
}

FolderBrowser::FolderBrowser(QWidget* parent) : QWidget(parent) {
  sorted_ = new FolderFirstOrder(this);
  sorted_->setDynamicSortFilter(true);
  sorted_->sort(0, Qt::AscendingOrder);

  details_ = new QTreeView;
  details_->setObjectName(QStringLiteral("ShellListView1"));
  details_->setRootIsDecorated(false);
  details_->setItemsExpandable(false);
  details_->setUniformRowHeights(true);
  details_->setAllColumnsShowFocus(true);
  details_->setAlternatingRowColors(false);
  details_->setModel(sorted_);
  // The name takes what the size, type and date columns leave, and they always have the
  // width of what they show: no column is cut at any window width.
  details_->header()->setStretchLastSection(false);
  details_->header()->setMinimumSectionSize(60);

  icons_ = new QListView;
  icons_->setObjectName(QStringLiteral("ShellListView1Icons"));
  icons_->setModel(sorted_);
  icons_->setSelectionModel(details_->selectionModel());
  icons_->setResizeMode(QListView::Adjust);
  icons_->setMovement(QListView::Static);
  // Each name gets the width it needs: uniform sizes would give every item the first one's.
  icons_->setUniformItemSizes(false);

  for (QAbstractItemView* view :
       {static_cast<QAbstractItemView*>(details_), static_cast<QAbstractItemView*>(icons_)}) {
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    view->installEventFilter(this);
    view->viewport()->installEventFilter(this);
    connect(view, &QAbstractItemView::activated, this, &FolderBrowser::Open);
    connect(view, &QWidget::customContextMenuRequested, this,
            [this, view](const QPoint& where) { ShowContextMenu(view, where); });
    // The selection stays visible while the focus is elsewhere, such as on the tool bar.
    QPalette colours = view->palette();
    colours.setColor(QPalette::Inactive, QPalette::Highlight,
                     colours.color(QPalette::Active, QPalette::Highlight));
    colours.setColor(QPalette::Inactive, QPalette::HighlightedText,
                     colours.color(QPalette::Active, QPalette::HighlightedText));
    view->setPalette(colours);
  }
  // The selection model lives as long as the proxy; a re-read clears it without a word, so
  // Load says so itself.
  connect(details_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          &FolderBrowser::SelectionChanged);

  stack_ = new QStackedWidget;
  stack_->addWidget(details_);
  stack_->addWidget(icons_);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(stack_);
  setFocusProxy(details_);

  ShellComboBox1_ = new QComboBox;
  ShellComboBox1_->setObjectName(QStringLiteral("ShellComboBox1"));
  ShellComboBox1_->setEditable(false);
  ShellComboBox1_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  connect(ShellComboBox1_, &QComboBox::activated, this, [this](int row) {
    const QString folder = ShellComboBox1_->itemData(row).toString();
    if (!folder.isEmpty() && folder != current_folder_) SetFolder(folder);
  });

  auto* refresh = new QShortcut(QKeySequence(Qt::Key_F5), this);
  refresh->setContext(Qt::WidgetWithChildrenShortcut);
  connect(refresh, &QShortcut::activated, this, &FolderBrowser::Refresh);
  // No folder until SetFolder: nothing of the file system shows before the owner allows it.
}

QAbstractItemView* FolderBrowser::ListView() const {
  if (stack_->currentWidget() == details_) return details_;
  return icons_;
}

void FolderBrowser::SetFolder(const QString& folder) {
  current_folder_ = QDir::cleanPath(QDir(folder).absolutePath());
  Load(QString());
  FillPathBox();
  emit FolderChanged(current_folder_);
}

void FolderBrowser::GoUp() {
  if (current_folder_.isEmpty() || current_folder_ == QStringLiteral("/")) return;
  QDir parent(current_folder_);
  if (!parent.cdUp()) return;
  SetFolder(parent.absolutePath());
}

void FolderBrowser::Refresh() {
  if (current_folder_.isEmpty()) return;
  // While a reading is under way the item it is to highlight is still the one to keep.
  Load(loading_ ? reselect_name_ : SelectedDisplayName());
}

void FolderBrowser::Load(const QString& reselect_name) {
  // A model of its own for each reading: the model keeps what it has read, and a fresh one is
  // the only way to make it read the folder again.
  QFileSystemModel* old = model_;
  model_ = new QFileSystemModel(this);
  model_->setOptions(QFileSystemModel::DontWatchForChanges);
  model_->setIconProvider(&icon_provider_);
  model_->setReadOnly(false);
  model_->setFilter(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::AllDirs);
  connect(model_, &QFileSystemModel::directoryLoaded, this, &FolderBrowser::OnDirectoryLoaded);
  sorted_->setSourceModel(model_);
  if (old) old->deleteLater();

  reselect_name_ = reselect_name;
  if (!loading_) {
    loading_ = true;
    QApplication::setOverrideCursor(Qt::WaitCursor);
  }
  const QModelIndex root = sorted_->mapFromSource(model_->setRootPath(current_folder_));
  details_->setRootIndex(root);
  icons_->setRootIndex(root);
  QHeaderView* header = details_->header();
  for (int column = 0; column < header->count(); ++column) {
    header->setSectionResizeMode(
        column, column == 0 ? QHeaderView::Stretch : QHeaderView::ResizeToContents);
  }
  details_->selectionModel()->clear();
  emit SelectionChanged();
}

void FolderBrowser::OnDirectoryLoaded(const QString& path) {
  if (sender() != model_ || QDir::cleanPath(path) != current_folder_) return;
  if (!reselect_name_.isEmpty()) SelectByName(reselect_name_);
  reselect_name_.clear();
  if (loading_) {
    loading_ = false;
    QApplication::restoreOverrideCursor();
  }
  emit Loaded();
}

QModelIndex FolderBrowser::SelectedSourceIndex() const {
  const QModelIndexList rows = details_->selectionModel()->selectedRows(0);
  if (rows.isEmpty()) return {};
  return sorted_->mapToSource(rows.first());
}

bool FolderBrowser::HasSelection() const {
  return SelectedSourceIndex().isValid();
}

int FolderBrowser::SelectedRow() const {
  const QModelIndexList rows = details_->selectionModel()->selectedRows(0);
  return rows.isEmpty() ? -1 : rows.first().row();
}

QString FolderBrowser::selectedPath() const {
  const QModelIndex index = SelectedSourceIndex();
  return index.isValid() ? model_->filePath(index) : QString();
}

QString FolderBrowser::SelectedDisplayName() const {
  const QModelIndex index = SelectedSourceIndex();
  return index.isValid() ? model_->fileName(index) : QString();
}

void FolderBrowser::ClearSelection() {
  details_->selectionModel()->clear();
}

QModelIndex FolderBrowser::IndexOf(const QString& name) const {
  const QModelIndex root = details_->rootIndex();
  for (int row = 0; row < sorted_->rowCount(root); ++row) {
    const QModelIndex item = sorted_->index(row, 0, root);
    if (item.data(QFileSystemModel::FileNameRole).toString() == name) return item;
  }
  return {};
}

void FolderBrowser::SelectWhenLoaded(const QString& name) {
  if (loading_) {
    reselect_name_ = name;
  } else {
    SelectByName(name);
  }
}

bool FolderBrowser::SelectByName(const QString& name) {
  const QModelIndex item = IndexOf(name);
  if (!item.isValid()) return false;
  details_->selectionModel()->setCurrentIndex(
      item, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  ListView()->scrollTo(item);
  return true;
}

QStringList FolderBrowser::Names() const {
  QStringList names;
  const QModelIndex root = details_->rootIndex();
  for (int row = 0; row < sorted_->rowCount(root); ++row) {
    names << sorted_->index(row, 0, root).data(QFileSystemModel::FileNameRole).toString();
  }
  return names;
}

void FolderBrowser::SetStyle(settings::ViewStyle style) {
  style_ = style;
  switch (style) {
    case settings::ViewStyle::kReport:
      stack_->setCurrentWidget(details_);
      setFocusProxy(details_);
      return;
    case settings::ViewStyle::kIcon:
      icons_->setSpacing(0);
      icons_->setViewMode(QListView::IconMode);
      icons_->setFlow(QListView::LeftToRight);
      icons_->setIconSize(QSize(48, 48));
      icons_->setGridSize(QSize(96, 84));
      icons_->setWordWrap(true);
      break;
    case settings::ViewStyle::kSmallIcon:
      icons_->setViewMode(QListView::ListMode);
      icons_->setFlow(QListView::LeftToRight);
      icons_->setIconSize(QSize(16, 16));
      // No grid: a fixed cell would cut every name longer than it.
      icons_->setGridSize(QSize());
      icons_->setSpacing(2);
      icons_->setWordWrap(false);
      break;
    case settings::ViewStyle::kList:
      icons_->setSpacing(0);
      icons_->setViewMode(QListView::ListMode);
      icons_->setFlow(QListView::TopToBottom);
      icons_->setIconSize(QSize(16, 16));
      icons_->setGridSize(QSize());
      icons_->setWordWrap(false);
      break;
  }
  icons_->setWrapping(true);
  icons_->setResizeMode(QListView::Adjust);
  icons_->setMovement(QListView::Static);
  stack_->setCurrentWidget(icons_);
  setFocusProxy(icons_);
  // The cells were measured for the style before: measured again for this one.
  icons_->doItemsLayout();
}

void FolderBrowser::SetColour(const QColor& colour) {
  for (QWidget* widget : {static_cast<QWidget*>(details_), static_cast<QWidget*>(icons_),
                          static_cast<QWidget*>(ShellComboBox1_)}) {
    QPalette colours = widget->palette();
    colours.setColor(QPalette::Base, colour);
    if (widget == ShellComboBox1_) colours.setColor(QPalette::Button, colour);
    widget->setPalette(colours);
  }
}

void FolderBrowser::Open(const QModelIndex& index) {
  const QModelIndex source = sorted_->mapToSource(index);
  if (!source.isValid()) return;
  const QString path = model_->filePath(source);
  if (model_->isDir(source)) {
    SetFolder(path);
  } else if (locker::IsLockedArchive(path.toStdString())) {
    // Our own archive opens by unlocking it, never in another program.
    details_->selectionModel()->setCurrentIndex(
        index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    emit UnlockRequested();
  } else {
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
  }
}

void FolderBrowser::ShowContextMenu(QAbstractItemView* view, const QPoint& where) {
  const QModelIndex index = view->indexAt(where);
  QMenu menu(this);
  if (index.isValid()) {
    details_->selectionModel()->setCurrentIndex(
        index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    menu.addAction(tr("&Open"), this, [this, index]() { Open(index); });
    menu.addAction(tr("Re&name"), this, [view, index]() { view->edit(index); });
    if (!context_actions_.isEmpty()) {
      menu.addSeparator();
      menu.addActions(context_actions_);
    }
    menu.addSeparator();
  }
  menu.addAction(tr("&Refresh"), QKeySequence(Qt::Key_F5), this, &FolderBrowser::Refresh);
  menu.exec(view->viewport()->mapToGlobal(where));
}

void FolderBrowser::FillPathBox() {
  // The folder shown and every folder above it, the top first; the home folder is always one
  // choice away.
  QStringList folders;
  for (QDir dir(current_folder_);;) {
    folders.prepend(dir.absolutePath());
    if (dir.isRoot() || !dir.cdUp()) break;
  }
  const QString home = QDir::cleanPath(QDir::homePath());
  const bool home_listed = folders.contains(home);
  QFileIconProvider icons;
  const QSignalBlocker quiet(ShellComboBox1_);
  ShellComboBox1_->clear();
  if (!home_listed) {
    ShellComboBox1_->addItem(icons.icon(QFileIconProvider::Folder), home, home);
  }
  for (const QString& folder : folders) {
    ShellComboBox1_->addItem(icons.icon(QFileIconProvider::Folder), folder, folder);
  }
  ShellComboBox1_->setCurrentIndex(ShellComboBox1_->count() - 1);
}

bool FolderBrowser::eventFilter(QObject* watched, QEvent* event) {
  const bool is_view = watched == details_ || watched == icons_;
  const bool is_viewport = watched == details_->viewport() || watched == icons_->viewport();
  if (is_view && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    // While a name is edited in place the editor has the keys, so Backspace here is the list's.
    if (key->key() == Qt::Key_Backspace) {
      GoUp();
      return true;
    }
  }
  if (is_viewport && event->type() == QEvent::ToolTip) {
    auto* view = static_cast<QAbstractItemView*>(watched->parent());
    auto* help = static_cast<QHelpEvent*>(event);
    const QString tip = ToolTipAt(view, view->indexAt(help->pos()));
    if (tip.isEmpty()) {
      QToolTip::hideText();
    } else {
      QToolTip::showText(help->globalPos(), tip, view->viewport());
    }
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

QString FolderBrowser::ToolTipAt(QAbstractItemView* view, const QModelIndex& index) const {
  if (!index.isValid()) return {};
  const QString shown = index.data(Qt::DisplayRole).toString();
  QString full = shown;
  bool locked = false;
  if (index.column() == 0) {
    full = index.data(QFileSystemModel::FileNameRole).toString();
    locked = full != shown;
  }
  // What the view has for the text: its cell, less the icon beside it in a row; in the tiles
  // the text wraps under the icon, over two lines at most.
  const QRect cell = view->visualRect(index);
  const QFontMetrics metrics = view->fontMetrics();
  int room = cell.width() - 8;
  if (index.column() == 0) {
    if (view == icons_ && icons_->viewMode() == QListView::IconMode) {
      room = 2 * (cell.width() - 4);
    } else {
      room -= view->iconSize().isValid() ? view->iconSize().width() + 4 : 20;
    }
  }
  const bool cut = metrics.horizontalAdvance(shown) > room;
  // A locked item always tells its file name, which the list does not show.
  if (locked || cut) return full;
  return {};
}

}  // namespace selvane::desktop
