// Writing a whole file where a name points without harming what was there: the
// one way the site index and the web results' cache are saved. A file is
// written only to a regular file or a new name; a replaced file keeps its
// mode, owner and group, and one with other hard links is rewritten in place
// so that every name sees the new text.
#pragma once

#include <csignal>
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
// Refused:
// - a device, FIFO, socket or directory;
// - a file the guard protects;
// - the file this process's standard output or standard error is writing;
// - a symlink owned by neither the user nor the owner of the file it points to;
// - a name reached through a symlink that another user planted in a sticky or
//   world-writable directory (owned by neither the user nor the directory's
//   owner), anywhere along the name, as the kernel's protected_symlinks rule
//   does for the last component;
// - a file with no write permission for anyone that another user owns, even
//   for root (whom access() lets write anything): the owner made it read-only;
// - a file the user could not open for writing;
// - a new name in a directory the user cannot write.
std::string SafeWriteTrouble(const std::string& fullName, const TWriteGuard& guard);

// Why a file of this mode (st_mode) is no place for text, as SafeWriteTrouble
// words it ("it is a FIFO"), or "" for a regular file.
std::string FileKindTrouble(unsigned mode);

// Writes text to fullName when SafeWriteTrouble finds nothing; returns why it
// did not, or "". A new or replaced file is first written whole to a hidden
// temporary file beside it, which no failure leaves behind.
std::string SafeWriteFile(const std::string& fullName, const std::string& text,
                          const TWriteGuard& guard);

// A text made as it is written, so that a large file is never whole in memory:
// appends piece number `piece` (0, 1, ...) to buffer and returns true, or
// returns false when there is no such piece. A write may start over from 0.
using TTextPieces = std::function<bool(std::size_t piece, std::string& buffer)>;
std::string SafeWriteFile(const std::string& fullName, const TTextPieces& pieces,
                          const TWriteGuard& guard);

// Removes the temporary file of a write in progress. Safe in a signal handler.
void RemovePendingSafeWrite() noexcept;

// Makes SIGINT, SIGTERM, SIGHUP and SIGXFSZ (a write beyond the file size
// limit) remove the temporary file of a write in progress, then end the
// program as they would have. For programs that take none of them otherwise.
// With interrupted, the first SIGINT, SIGTERM or SIGHUP only stores its
// number there, for a program that winds up its work itself; a second one
// ends the program as above.
void RemovePendingSafeWriteOnSignals(volatile std::sig_atomic_t* interrupted = nullptr);
