#include "sys/debug.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "sys/text.h"

namespace host {

namespace {

std::mutex debugMutex;
int captureDepth = 0;
std::vector<std::string> captured;

std::mutex boxMutex;
MessageBoxHandler boxHandler;

}  // namespace

void OutputDebugString(std::string_view utf8) {
  std::lock_guard<std::mutex> lock(debugMutex);
  if (std::getenv("POLEDRV_DEBUG")) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(utf8.size()), utf8.data());
  }
  if (captureDepth > 0) captured.emplace_back(utf8);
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
  std::fprintf(stderr, "[%s] %s\n", caption.c_str(), text.c_str());
  return IDOK;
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
