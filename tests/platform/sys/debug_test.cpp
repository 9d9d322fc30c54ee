#include <gtest/gtest.h>

#include "sys/debug.h"

namespace {

TEST(Debug, CaptureCollectsLinesOnlyWhileAlive) {
  host::OutputDebugString("before");
  std::vector<std::string> lines;
  {
    host::DebugCapture capture;
    host::OutputDebugString(u"CPOSLDisplay::CPOSLDisplay(): c-tor");
    host::OutputDebugString("second");
    lines = capture.Lines();
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"CPOSLDisplay::CPOSLDisplay(): c-tor", "second"}));
}

TEST(MessageBox, GoesToTheInstalledHandlerAndBack) {
  std::string seenCaption, seenText;
  auto previous = host::SetMessageBoxHandler([&](const std::string& caption, const std::string& text) {
    seenCaption = caption;
    seenText = text;
    return 7;
  });
  EXPECT_EQ(host::MessageBox(u"GetCodepageList=0", u"SO:Claim"), 7);
  EXPECT_EQ(seenCaption, "SO:Claim");
  EXPECT_EQ(seenText, "GetCodepageList=0");
  host::SetMessageBoxHandler(previous);
  EXPECT_EQ(host::MessageBox("text", "caption"), host::IDOK);  // default handler never blocks
}

}  // namespace
