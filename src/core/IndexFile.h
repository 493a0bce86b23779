// The site index's output file: written as SafeWriteFile writes, never over a
// file isProtected names ("it is a page of the site"), failures raised.
#pragma once

#include <string>

#include "SafeWrite.h"

// Why the index cannot be written at the absolute name fullName (file notation),
// or "" when it can (see SafeWriteTrouble).
std::string IndexFileTrouble(const std::string& fullName, const TIsProtectedFile& isProtected);

// Writes text to fullName after IndexFileTrouble found nothing; raises
// EFCreateError("Cannot create file \"<shownName>\". <reason>") otherwise or
// when writing fails.
void WriteIndexFile(const std::string& shownName, const std::string& fullName,
                    const std::string& text, const TIsProtectedFile& isProtected);
