/*
 * Trial and write hand the same guard to the safe-write helpers, whose reasons come back as text;
 * only the write turns one into an exception.
 */
#include "IndexFile.h"

#include "Exceptions.h"
#include "SafeWrite.h"

namespace {

TWriteGuard guardOf(const TIsProtectedFile& isProtected) {
  return {isProtected, "it is a page of the site"};
}

[[noreturn]] void raise(const std::string& shownName, std::string why) {
  // The reason starts a sentence of its own: "it is a page" becomes "It is a page"; only ASCII a-z
  // changes.
  if (!why.empty() && why[0] >= 'a' && why[0] <= 'z')
    why[0] = static_cast<char>(why[0] - 'a' + 'A');
  throw EFCreateError("Cannot create file \"" + shownName + "\". " + why);
}

}  // namespace

std::string IndexFileTrouble(const std::string& fullName, const TIsProtectedFile& isProtected) {
  return SafeWriteTrouble(fullName, guardOf(isProtected));
}

void WriteIndexFile(const std::string& shownName, const std::string& fullName,
                    const std::string& text, const TIsProtectedFile& isProtected) {
  // An empty reason means success.
  if (const std::string why = SafeWriteFile(fullName, text, guardOf(isProtected)); !why.empty())
    raise(shownName, why);
}
