// Exception classes of the core. Every failure is reported by an exception that
// carries the message the user sees in the error box.
#pragma once

#include <stdexcept>
#include <string>

// Base of every exception the system raises itself.
class Exception : public std::runtime_error {
 public:
  explicit Exception(const std::string& message) : std::runtime_error(message) {}
  std::string Message() const { return what(); }
};

// A tokenizer error, such as "Line too long on line 1".
class EParserError : public Exception {
 public:
  using Exception::Exception;
};

// A stream that failed to read or seek.
class EStreamError : public Exception {
 public:
  using Exception::Exception;
};

// A file that could not be opened. Page scans catch exactly this class.
class EFOpenError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};

// A file that could not be created or written (the site index).
class EFCreateError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};
