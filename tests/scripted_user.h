// A scripted user for the window tests: it answers modal windows (message boxes, dialogs) in
// the order the script says, the way a person would, and records what the message boxes said.
// A modal window the script does not expect is recorded as an error and closed, so a test
// fails instead of hanging.
//
// Modal windows run event loops of their own, so the user acts from a timer: each step runs
// on its own single-shot timer, which leaves the polling timer free to see a box that the step
// opens (Qt never runs a timer inside its own handler).
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QTimer>
#include <deque>
#include <functional>

namespace selvane::test {

class ScriptedUser : public QObject {
 public:
  using Step = std::function<void(QWidget* modal)>;

  ScriptedUser() {
    poll_.setInterval(10);
    connect(&poll_, &QTimer::timeout, this, &ScriptedUser::Poll);
    poll_.start();
  }

  // Acts on the next modal window.
  ScriptedUser& Then(Step step) {
    steps_.push_back(std::move(step));
    return *this;
  }
  // Answers the next modal window, which must be a message box, with `button`.
  ScriptedUser& Answer(QMessageBox::StandardButton button = QMessageBox::Ok) {
    return Then([this, button](QWidget* modal) {
      auto* box = qobject_cast<QMessageBox*>(modal);
      if (!box) {
        errors << QStringLiteral("expected a message box, got %1").arg(Describe(modal));
        Dismiss(modal);
        return;
      }
      boxes << box->windowTitle() + QStringLiteral(": ") + box->text();
      texts << box->text();
      QAbstractButton* answer = box->button(button);
      if (!answer) {
        errors << QStringLiteral("no such button in \"%1\"").arg(box->text());
        Dismiss(modal);
        return;
      }
      answer->click();
    });
  }
  // Acts on the next modal window, which must be of type T.
  template <typename T>
  ScriptedUser& On(std::function<void(T*)> act) {
    return Then([this, act](QWidget* modal) {
      T* window = qobject_cast<T*>(modal);
      if (!window) {
        errors << QStringLiteral("expected %1, got %2")
                      .arg(QString::fromLatin1(T::staticMetaObject.className()))
                      .arg(Describe(modal));
        Dismiss(modal);
        return;
      }
      act(window);
    });
  }

  // Every step has been taken and none is running.
  bool Done() const { return steps_.empty() && acting_.isEmpty(); }

  QStringList boxes;   // "caption: text" of each message box answered
  QStringList texts;   // the text alone
  QStringList errors;  // what went against the script

 private:
  static QString Describe(QWidget* modal) {
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
      return QStringLiteral("message box \"%1\"").arg(box->text());
    }
    return QString::fromLatin1(modal->metaObject()->className()) + QStringLiteral(" \"") +
           modal->windowTitle() + QStringLiteral("\"");
  }
  static void Dismiss(QWidget* modal) {
    if (auto* dialog = qobject_cast<QDialog*>(modal)) {
      dialog->reject();
    } else {
      modal->close();
    }
  }

  void Poll() {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || !modal->isVisible() || acting_.contains(modal)) return;
    acting_.insert(modal);
    QPointer<QWidget> guard(modal);
    QTimer::singleShot(0, this, [this, guard, modal]() {
      if (guard) {
        if (steps_.empty()) {
          errors << QStringLiteral("unexpected %1").arg(Describe(guard));
          Dismiss(guard);
        } else {
          Step step = std::move(steps_.front());
          steps_.pop_front();
          step(guard);
        }
      }
      acting_.remove(modal);
    });
  }

  QTimer poll_;
  std::deque<Step> steps_;
  QSet<QWidget*> acting_;
};

}  // namespace selvane::test
