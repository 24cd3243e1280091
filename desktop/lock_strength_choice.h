// Storing the strength of new locks, as the settings dialog and the first-start choice both do:
// turning the strong lock on makes the archive key before the setting says strong (so that no
// lock waits on it) and shows its recovery key the first time.
#pragma once

#include <functional>

#include "settings/lock_strength.h"

class QWidget;

namespace selvane::desktop {

// Writes `strength` to the settings, after `write_with_it` (the caller's other settings, written
// in the same step) when one is given. Shows the recovery key over `parent` when the strong lock
// is turned on for the first time. On an error nothing more is written, the error is shown and
// the answer is false.
bool StoreLockStrength(QWidget* parent, settings::LockStrength strength,
                       const std::function<void()>& write_with_it = {});

}  // namespace selvane::desktop
