/*
 * Holds one replaceable hook per screen service, which the install functions overwrite and the
 * calls test first.
 */
#include "UiHooks.h"

#include <iostream>
#include <utility>

namespace {
// Constructed on first use, so static initializers in other files can already install or call it.
TCursorHook& cursorHook() {
  static TCursorHook hook;
  return hook;
}
TMessageBoxHook& messageBoxHook() {
  static TMessageBoxHook hook;
  return hook;
}
}  // namespace

void SetScreenCursor(TCursor cursor) {
  // Calling an empty std::function would throw std::bad_function_call.
  if (cursorHook()) cursorHook()(cursor);
}

void ShowErrorMessageBox(const std::string& caption, const std::string& text) {
  if (messageBoxHook()) {
    messageBoxHook()(caption, text);
  } else {
    std::cerr << caption << ": " << text << '\n';
  }
}

void InstallCursorHook(TCursorHook hook) { cursorHook() = std::move(hook); }
void InstallMessageBoxHook(TMessageBoxHook hook) { messageBoxHook() = std::move(hook); }
