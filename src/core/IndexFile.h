// The site index's output file: which names may take it, and how it replaces
// what was there without harming it. A file is written only to a regular file
// or a new name; a replaced file keeps its mode, owner and group, and one with
// other hard links is rewritten in place so that every name sees the index.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

// Whether a file (device, inode) is one the index must never replace.
using TIsProtectedFile = std::function<bool(std::uint64_t device, std::uint64_t inode)>;

// Why the index cannot be written at the absolute name fullName (file notation),
// or "" when it can: a phrase such as "it is a directory", or the system's
// reason. Refused: a device, FIFO, socket or directory; a file for
// which isProtected answers true; a symlink owned by neither the user nor the
// owner of the file it points to; a file the user could not open for writing;
// a new name in a directory the user cannot write.
std::string IndexFileTrouble(const std::string& fullName, const TIsProtectedFile& isProtected);

// Writes text to fullName after IndexFileTrouble found nothing; raises
// EFCreateError("Cannot create file \"<shownName>\". <reason>") otherwise or
// when writing fails. A new or replaced file is first written whole to a
// hidden temporary file beside it, which no failure leaves behind.
void WriteIndexFile(const std::string& shownName, const std::string& fullName,
                    const std::string& text, const TIsProtectedFile& isProtected);

// Removes the temporary file of a write in progress. Safe in a signal handler.
void RemovePendingIndexFile() noexcept;
