// Exception classes of the core. Every failure is reported by an exception that
// carries the message the user sees in the error box.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>

// Base of every exception the system raises itself.
class Exception : public std::runtime_error {
 public:
  explicit Exception(const std::string& message) : std::runtime_error(message) {}
  std::string Message() const { return what(); }
  // The page being read when the failure happened ("" when none): a front end
  // names it beside the message, which stays as it is.
  const std::string& Page() const { return page_; }
  void SetPage(std::string page) { page_ = std::move(page); }

 private:
  std::string page_;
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
  EFOpenError(const std::string& message, int error) : EStreamError(message), error_(error) {}
  // The system's error number (ENOENT, ELOOP, ...), 0 when none was given.
  int Error() const { return error_; }

 private:
  int error_ = 0;
};

// A file that could not be created or written (the site index).
class EFCreateError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};
