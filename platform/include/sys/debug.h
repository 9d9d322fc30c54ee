// Debugger output and message boxes.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace host {

// The libraries write nothing of their own to standard error: a failure's
// reason reaches the application through the calls (LastFailureReason, the
// result codes). POLEDRV_DEBUG asks for the debug output: "failures" for the
// one line of each failing call (for a till's log), any other value for
// every line. It goes to standard error, or to the journal with the
// program's name when standard error is a systemd service's journal stream.
// On Windows it always goes to the debugger as well. Every line reaches the
// capture sink and the listeners whatever the setting.
void OutputDebugString(std::u16string_view text);
void OutputDebugString(std::string_view utf8);
// The one line a failing call leaves: written as the lines above, and also
// with POLEDRV_DEBUG=failures.
void OutputDebugNotice(std::string_view utf8);

// Calls a function with every debug output line while alive, on the thread
// that wrote the line and with no lock of the debug output held, so that it
// may write debug output itself. The writer may be in the middle of its
// own work (an update holding the port), so the function must not call back
// into it. Once the destructor has returned the function is not running and
// is not called again; a listener may be destroyed from inside its own
// function.
class DebugListener {
 public:
  explicit DebugListener(std::function<void(const std::string& line)> onLine);
  ~DebugListener();
  DebugListener(const DebugListener&) = delete;
  DebugListener& operator=(const DebugListener&) = delete;

  struct Entry;

 private:
  std::shared_ptr<Entry> entry_;
};

// Collects debug output lines for tests while alive.
class DebugCapture {
 public:
  DebugCapture();
  ~DebugCapture();
  std::vector<std::string> Lines() const;
};

constexpr int IDOK = 1;

// The handler answers with the button pressed. The default handler writes
// "[caption] text" as a failure's debug line (above) and answers IDOK at
// once; on Windows it shows the system's message box.
using MessageBoxHandler = std::function<int(const std::string& caption, const std::string& text)>;
int MessageBox(std::u16string_view text, std::u16string_view caption);
int MessageBox(std::string_view textUtf8, std::string_view captionUtf8);
// Returns the previous handler; an empty handler restores the default.
MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler);

}  // namespace host
