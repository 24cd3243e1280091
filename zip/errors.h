// The engine's exception classes. Each derives directly from Exception and is raised with a
// fixed English message; per-entry trouble goes through events instead.
#pragma once

#include "platform/exception.h"

namespace selvane {

#define SELVANE_ENGINE_EXCEPTION(Name) \
  class Name : public Exception {      \
   public:                             \
    using Exception::Exception;        \
  }

SELVANE_ENGINE_EXCEPTION(EUserCanceled);
SELVANE_ENGINE_EXCEPTION(ENotEnoughRoom);
SELVANE_ENGINE_EXCEPTION(EIncompleteZip);
SELVANE_ENGINE_EXCEPTION(EBadZipFile);
SELVANE_ENGINE_EXCEPTION(ENotAZipFile);
SELVANE_ENGINE_EXCEPTION(EFatalUnzipError);
SELVANE_ENGINE_EXCEPTION(EBiggerThanUncompressed);
SELVANE_ENGINE_EXCEPTION(ECantWriteUCF);
// A run that would pass the format's 4 GiB - 1 limits on sizes and offsets.
SELVANE_ENGINE_EXCEPTION(EZipTooLarge);

#undef SELVANE_ENGINE_EXCEPTION

}  // namespace selvane
