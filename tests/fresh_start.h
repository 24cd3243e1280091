// Where each window test starts: the program's configuration in a scratch folder, and the
// password gate as a fresh program finds it (not passed, a first password to set).
#pragma once

#include "password/password_state.h"
#include "tests/scoped_config_home.h"

namespace selvane::test {

class FreshStart : public ScopedConfigHome {
 public:
  FreshStart() {
    password::PasswordAccepted = false;
    password::PasswordMode = password::kSetPassword;
  }
};

}  // namespace selvane::test
