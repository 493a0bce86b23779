// The few ways the core reaches the screen. The GUI installs its own hooks;
// without them the cursor is ignored and messages go to standard error.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

enum TCursor : int { crDefault = 0, crHourGlass = -11, crHandPoint = -21 };

using TCursorHook = std::function<void(TCursor)>;
// caption, text: a modal message with the single button "OK".
using TMessageBoxHook = std::function<void(const std::string&, const std::string&)>;

// Sets the mouse pointer of the whole application.
void SetScreenCursor(TCursor cursor);
// Shows a modal error message and returns when the user has closed it.
void ShowErrorMessageBox(const std::string& caption, const std::string& text);

// While one lives, the messages shown on its thread are kept in it instead,
// to be shown later where a message may be shown (a page read on a worker).
class TKeptMessages {
 public:
  struct TMessage {
    std::string caption;
    std::string text;
  };
  TKeptMessages();
  ~TKeptMessages();
  TKeptMessages(const TKeptMessages&) = delete;
  TKeptMessages& operator=(const TKeptMessages&) = delete;
  std::vector<TMessage> Take() { return std::move(messages_); }

 private:
  std::vector<TMessage> messages_;
  std::vector<TMessage>* outer_;
};

// Shows the hourglass for the life of the guard; afterwards always the default
// pointer, not the one shown before.
struct THourGlass {
  THourGlass() { SetScreenCursor(crHourGlass); }
  ~THourGlass() { SetScreenCursor(crDefault); }
  THourGlass(const THourGlass&) = delete;
  THourGlass& operator=(const THourGlass&) = delete;
};

// Installing an empty hook restores the default.
void InstallCursorHook(TCursorHook hook);
void InstallMessageBoxHook(TMessageBoxHook hook);
