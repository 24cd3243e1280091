// Root classes of the engine's objects: TObject (a virtual destructor and a class name, so
// that lists can own any object) and TPersistent (objects that copy themselves by Assign).
#pragma once

#include <string>

#include "platform/exception.h"

namespace selvane {

class TObject {
 public:
  virtual ~TObject() = default;
  virtual const char* ClassName() const { return "TObject"; }
};

class TPersistent : public TObject {
 public:
  const char* ClassName() const override { return "TPersistent"; }
  // Copies source into this object. The base form is the failure for unrelated classes:
  // EConvertError "Cannot assign a <source class> to a <this class>".
  virtual void Assign(const TPersistent& source) {
    throw EConvertError(std::string("Cannot assign a ") + source.ClassName() + " to a " +
                        ClassName());
  }
};

}  // namespace selvane
