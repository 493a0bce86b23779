/*
 * Passes cursor changes to a hook if one is set, and error messages to the calling thread's
 * innermost keeper, else a hook, else standard error.
 */
#include "UiHooks.h"

#include <iostream>
#include <utility>

namespace {
TCursorHook& cursorHook() {
  // Built on the first call, so static initializers elsewhere can already install a hook.
  static TCursorHook hook;
  return hook;
}
TMessageBoxHook& messageBoxHook() {
  static TMessageBoxHook hook;
  return hook;
}
}  // namespace

void SetScreenCursor(TCursor cursor) {
  if (cursorHook()) cursorHook()(cursor);
}

namespace {
std::vector<TKeptMessages::TMessage>*& keptHere() {
  thread_local std::vector<TKeptMessages::TMessage>* kept = nullptr;
  return kept;
}
}  // namespace

// Remembers the enclosing keeper before replacing it, so nested keepers form a stack.
TKeptMessages::TKeptMessages() : outer_(keptHere()) { keptHere() = &messages_; }

// Keepers must end in reverse order, on the thread that made them; messages not taken are lost.
TKeptMessages::~TKeptMessages() { keptHere() = outer_; }

void ShowErrorMessageBox(const std::string& caption, const std::string& text) {
  if (std::vector<TKeptMessages::TMessage>* kept = keptHere()) {
    kept->push_back({caption, text});
  } else if (messageBoxHook()) {
    messageBoxHook()(caption, text);
  } else {
    std::cerr << caption << ": " << text << '\n';
  }
}

void InstallCursorHook(TCursorHook hook) { cursorHook() = std::move(hook); }
void InstallMessageBoxHook(TMessageBoxHook hook) { messageBoxHook() = std::move(hook); }
