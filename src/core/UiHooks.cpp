#include "UiHooks.h"

#include <iostream>
#include <utility>

namespace {
CursorHook& cursorHook() {
  static CursorHook hook;
  return hook;
}
MessageBoxHook& messageBoxHook() {
  static MessageBoxHook hook;
  return hook;
}
}  // namespace

void SetScreenCursor(TCursor cursor) {
  if (cursorHook()) cursorHook()(cursor);
}

void ShowErrorMessageBox(const std::string& caption, const std::string& text) {
  if (messageBoxHook()) {
    messageBoxHook()(caption, text);
  } else {
    std::cerr << caption << ": " << text << '\n';
  }
}

void InstallCursorHook(CursorHook hook) { cursorHook() = std::move(hook); }
void InstallMessageBoxHook(MessageBoxHook hook) { messageBoxHook() = std::move(hook); }
