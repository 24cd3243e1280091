// The framework's exception hierarchy. Every failure that ends an operation is an Exception
// with a fixed, user-readable message; the engine derives its own classes from it.
#pragma once

#include <exception>
#include <string>

namespace selvane {

class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& Message() const noexcept { return message_; }

 private:
  std::string message_;
};

// Raised by the object lists for bad indexes, duplicates and misuse.
class EListError : public Exception {
 public:
  using Exception::Exception;
};

// Assign between incompatible persistent classes.
class EConvertError : public Exception {
 public:
  using Exception::Exception;
};

// Stream failures: seeks, short ReadBuffer/WriteBuffer, and files that cannot be opened.
class EStreamError : public Exception {
 public:
  using Exception::Exception;
};
class EFCreateError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};
class EFOpenError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};
class EReadError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};
class EWriteError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};

// printf-style formatting for the fixed messages that carry a value ("List index out of
// bounds (%d)").
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace selvane
