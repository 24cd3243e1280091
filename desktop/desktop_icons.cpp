#include "desktop/desktop_icons.h"

#include <QApplication>
#include <QPainter>
#include <QPixmap>
#include <QStyle>

// The pictures and the help page live in a static library, whose resources register only
// when asked to. Q_INIT_RESOURCE must be used outside any namespace.
static void RegisterResources() {
  Q_INIT_RESOURCE(resources);
}

void selvane::desktop::RegisterDesktopResources() {
  static const bool registered = (RegisterResources(), true);
  (void)registered;
}

namespace selvane::desktop {
namespace {

QIcon Resource(const char* name) {
  RegisterDesktopResources();
  return QIcon(QStringLiteral(":/icons/") + QLatin1String(name));
}

QIcon Themed(const char* name, const QIcon& fallback) {
  return QIcon::fromTheme(QString::fromLatin1(name), fallback);
}

QIcon Styled(QStyle::StandardPixmap pixmap) {
  return QApplication::style()->standardIcon(pixmap);
}

// A key, drawn: the style has no picture that says "password", and a tick says "done".
QIcon DrawnKey() {
  QIcon icon;
  for (const int side : {16, 24, 32, 48, 64}) {
    QPixmap picture(side, side);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal unit = side / 16.0;
    QPen pen(QColor(0x9a, 0x6b, 0x12), 1.6 * unit);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    painter.setBrush(QColor(0xf2, 0xc1, 0x4e));
    // The bow, with its hole, then the blade and two teeth.
    painter.drawEllipse(QPointF(4.5 * unit, 8 * unit), 3.2 * unit, 3.2 * unit);
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(QPointF(4.0 * unit, 8 * unit), 0.9 * unit, 0.9 * unit);
    painter.drawLine(QPointF(7.7 * unit, 8 * unit), QPointF(15 * unit, 8 * unit));
    painter.drawLine(QPointF(12.5 * unit, 8 * unit), QPointF(12.5 * unit, 11 * unit));
    painter.drawLine(QPointF(14.5 * unit, 8 * unit), QPointF(14.5 * unit, 10.5 * unit));
    painter.end();
    icon.addPixmap(picture);
  }
  return icon;
}

}  // namespace

QIcon ProgramIcon() {
  return Themed("selvane", Resource("selvane.png"));
}

QIcon LockedArchiveIcon() {
  return Themed("selvane-locked", Resource("selvane-locked.png"));
}

QIcon IconFor(CommandIcon command) {
  switch (command) {
    case CommandIcon::kLock:
      return Themed("object-locked", Resource("selvane-locked.png"));
    case CommandIcon::kUnlock:
      return Themed("object-unlocked", Resource("selvane-unlocked.png"));
    case CommandIcon::kSettings:
      return Themed("preferences-system", Styled(QStyle::SP_FileDialogDetailedView));
    case CommandIcon::kPassword:
      return Themed("dialog-password", DrawnKey());
    case CommandIcon::kQuit:
      return Themed("application-exit", Styled(QStyle::SP_DialogCloseButton));
    case CommandIcon::kBack:
      return Themed("go-up", Styled(QStyle::SP_FileDialogToParent));
  }
  return {};
}

}  // namespace selvane::desktop
