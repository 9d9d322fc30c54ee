#include "sys/debug.h"

#include <algorithm>
#include <mutex>

#include "sys/system_services.h"
#include "sys/text.h"

namespace host {

struct DebugListener::Entry {
  // Held while the function runs; recursive, so that the function may end
  // its own listener.
  std::recursive_mutex running;
  bool active = true;
  std::function<void(const std::string&)> onLine;
};

namespace {

std::mutex debugMutex;
int captureDepth = 0;
std::vector<std::string> captured;

std::vector<std::shared_ptr<DebugListener::Entry>> listeners;

std::mutex boxMutex;
MessageBoxHandler boxHandler;

// A thread writing a line while another forks would leave the child's only
// thread a lock held for ever: the first line the child writes (a failed
// call's reason) would hang it. The fork waits for the line instead.
const bool kLinesSurviveFork = [] {
  os::AtFork([] { debugMutex.lock(); }, [] { debugMutex.unlock(); }, [] { debugMutex.unlock(); });
  return true;
}();

void WriteDebugLine(std::string_view utf8, bool failure) {
  std::vector<std::shared_ptr<DebugListener::Entry>> targets;
  {
    std::lock_guard<std::mutex> lock(debugMutex);
    os::DebugLine(utf8, failure);
    if (captureDepth > 0) captured.emplace_back(utf8);
    targets = listeners;
  }
  if (targets.empty()) return;
  const std::string line(utf8);
  for (const auto& entry : targets) {
    std::lock_guard<std::recursive_mutex> running(entry->running);
    if (entry->active) entry->onLine(line);
  }
}

}  // namespace

void OutputDebugString(std::string_view utf8) { WriteDebugLine(utf8, false); }

void OutputDebugNotice(std::string_view utf8) { WriteDebugLine(utf8, true); }

DebugListener::DebugListener(std::function<void(const std::string& line)> onLine)
    : entry_(std::make_shared<Entry>()) {
  entry_->onLine = std::move(onLine);
  std::lock_guard<std::mutex> lock(debugMutex);
  listeners.push_back(entry_);
}

DebugListener::~DebugListener() {
  {
    std::lock_guard<std::mutex> lock(debugMutex);
    listeners.erase(std::remove(listeners.begin(), listeners.end(), entry_), listeners.end());
  }
  // Waits for a call in progress on another thread.
  std::lock_guard<std::recursive_mutex> running(entry_->running);
  entry_->active = false;
}

void OutputDebugString(std::u16string_view text) { OutputDebugString(Utf16ToUtf8(text)); }

DebugCapture::DebugCapture() {
  std::lock_guard<std::mutex> lock(debugMutex);
  if (captureDepth++ == 0) captured.clear();
}

DebugCapture::~DebugCapture() {
  std::lock_guard<std::mutex> lock(debugMutex);
  --captureDepth;
}

std::vector<std::string> DebugCapture::Lines() const {
  std::lock_guard<std::mutex> lock(debugMutex);
  return captured;
}

int MessageBox(std::string_view textUtf8, std::string_view captionUtf8) {
  MessageBoxHandler handler;
  {
    std::lock_guard<std::mutex> lock(boxMutex);
    handler = boxHandler;
  }
  std::string caption(captionUtf8), text(textUtf8);
  if (handler) return handler(caption, text);
  return os::ShowMessageBox(caption, text);
}

int MessageBox(std::u16string_view text, std::u16string_view caption) {
  return MessageBox(Utf16ToUtf8(text), Utf16ToUtf8(caption));
}

MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler) {
  std::lock_guard<std::mutex> lock(boxMutex);
  MessageBoxHandler previous = std::move(boxHandler);
  boxHandler = std::move(handler);
  return previous;
}

}  // namespace host
