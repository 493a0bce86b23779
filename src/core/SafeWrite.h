// Writing a whole file where a name points without harming what was there: the
// one way the site index and the web results' cache are saved. A file is
// written only to a regular file or a new name; a replaced file keeps its
// mode, owner and group, and one with other hard links is rewritten in place
// so that every name sees the new text.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

// Whether a file (device, inode) must never be replaced, such as a page of the
// site being read.
using TIsProtectedFile = std::function<bool(std::uint64_t device, std::uint64_t inode)>;

// The files a write must leave alone, besides those no write may take.
struct TWriteGuard {
  TIsProtectedFile isProtected;  // empty: none
  std::string protectedWhy;      // the phrase a refusal for one of them gives
};

// Why text cannot be written at the absolute name fullName (file notation), or
// "" when it can: a phrase such as "it is a directory", or the system's reason.
// Refused: a device, FIFO, socket or directory; a file the guard protects; a
// symlink owned by neither the user nor the owner of the file it points to; a
// file the user could not open for writing; a new name in a directory the
// user cannot write.
std::string SafeWriteTrouble(const std::string& fullName, const TWriteGuard& guard);

// Writes text to fullName when SafeWriteTrouble finds nothing; returns why it
// did not, or "". A new or replaced file is first written whole to a hidden
// temporary file beside it, which no failure leaves behind.
std::string SafeWriteFile(const std::string& fullName, const std::string& text,
                          const TWriteGuard& guard);

// Removes the temporary file of a write in progress. Safe in a signal handler.
void RemovePendingSafeWrite() noexcept;
