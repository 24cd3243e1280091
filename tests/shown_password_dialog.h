// The password dialog as the program shows it: over the window it guards, both on screen.
// Bind the parts by name: `auto& [main, dialog] = shown;`.
#pragma once

#include <QWidget>

#include "desktop/password_dialog.h"

namespace selvane::test {

struct ShownPasswordDialog {
  ShownPasswordDialog() {
    main.show();
    dialog.show();
  }

  QWidget main;
  desktop::PasswordDialog dialog{&main};
};

}  // namespace selvane::test
