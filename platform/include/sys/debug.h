// Debugger output and message boxes.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace host {

// Goes to stderr when POLEDRV_DEBUG is set, on Windows always to the
// debugger, and always to the capture sink while one is installed.
void OutputDebugString(std::u16string_view text);
void OutputDebugString(std::string_view utf8);
// A debug line that goes to stderr also without POLEDRV_DEBUG: the one line
// a failure leaves, so that whoever runs the program learns why without
// turning the debug output on. Reaches the capture sink and the listeners
// like every other line.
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
// caption and text to stderr and answers IDOK at once; on Windows it shows
// the system's message box.
using MessageBoxHandler = std::function<int(const std::string& caption, const std::string& text)>;
int MessageBox(std::u16string_view text, std::u16string_view caption);
int MessageBox(std::string_view textUtf8, std::string_view captionUtf8);
// Returns the previous handler; an empty handler restores the default.
MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler);

}  // namespace host
