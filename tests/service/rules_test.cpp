// The service's rules without a display: the configuration's checks with
// the place of each fault, the idle rows' placeholders, the arbitration of
// sessions on virtual time, and the virtual screen's bounds.
#include <gtest/gtest.h>

#include "arbiter.h"
#include "config.h"
#include "config_faults.h"
#include "screen.h"

namespace {

using namespace poledrvd;
using namespace std::chrono_literals;

TEST(ServiceConfig, DefaultsAndAFullFile) {
  const Config empty = ParseConfig("", "empty.conf");
  EXPECT_EQ(empty.socketPath, "/run/poledrv/poledrvd.sock");
  EXPECT_EQ(empty.socketGroup, "poledrv");
  EXPECT_EQ(empty.socketMode, 0660u);
  EXPECT_EQ(empty.rotationSeconds, 10);
  EXPECT_TRUE(empty.displays.empty());

  const Config c = ParseConfig(R"(
[service]
socket = "/tmp/x.sock"
socket_mode = "0600"
rotation = 3
max_queued_events = 32

[[display]]
name = "KR412"
idle_rows = ["Welcome", "{date} {time}"]
idle_brightness = 40

[[display]]
name = "Café"
claim_timeout = 2500
character_set = 858
)",
                               "full.conf");
  EXPECT_EQ(c.socketPath, "/tmp/x.sock");
  EXPECT_EQ(c.socketMode, 0600u);
  EXPECT_EQ(c.rotationSeconds, 3);
  EXPECT_EQ(c.maxQueuedEvents, 32u);
  ASSERT_EQ(c.displays.size(), 2u);
  EXPECT_EQ(c.displays[0].idleRows, (std::vector<std::string>{"Welcome", "{date} {time}"}));
  EXPECT_EQ(c.displays[0].idleBrightness, 40);
  EXPECT_EQ(c.displays[1].name, "Café");
  EXPECT_EQ(c.displays[1].claimTimeoutMs, 2500);
  EXPECT_EQ(c.displays[1].characterSet, 858);
}

TEST(ServiceConfig, EveryFaultNamesFileLineColumnAndReason) {
  const servicetest::ConfigFault cases[] = {
      {"[service]\nrotation = 0\n", "t.conf:2:12: rotation must be a number of seconds from 1 to 3600"},
      {"[service]\nrotation = \"ten\"\n", "t.conf:2:12: rotation must be a number of seconds from 1 to 3600"},
      {"[service]\nrotaton = 5\n", "t.conf:2:1: unknown key \"rotaton\" in [service]"},
      {"[servce]\n", "t.conf:1:2: unknown key \"servce\" in the file"},
      {"[service]\nsocket = \"relative.sock\"\n", "t.conf:2:10: socket must be an absolute path"},
      {"[service]\nsocket_mode = \"rw\"\n", "t.conf:2:15: socket_mode must be an octal mode in quotes, such as \"0660\""},
      {"[service]\nmax_request_bytes = 10\n",
       "t.conf:2:21: max_request_bytes must be a number of bytes from 256 to 16777216"},
      {"[[display]]\nclaim_timeout = 5\n", "t.conf:1:1: a [[display]] needs a name: the device name polecfg gave it"},
      {"[[display]]\nname = \"A\"\n[[display]]\nname = \"A\"\n", "t.conf:4:8: the display \"A\" is named twice"},
      {"[[display]]\nname = \"A\"\nidle_rows = \"Welcome\"\n",
       "t.conf:3:13: idle_rows must be a list of strings, one a row"},
      {"[[display]]\nname = \"A\"\nidle_rows = [\"a\", 2]\n",
       "t.conf:3:19: idle_rows must be a list of strings, one a row"},
      {"[[display]]\nname = \"A\"\nidle_brightness = 101\n",
       "t.conf:3:19: idle_brightness must be a percentage from 0 to 100"},
      {"[[display]]\nname = \"A\"\ncolour = 1\n", "t.conf:3:1: unknown key \"colour\" in [[display]]"},
      {"[display]\nname = \"A\"\n", "t.conf:1:1: each display is a table of its own: [[display]]"},
  };
  servicetest::ExpectConfigFaults(cases);
  // The parser's own faults keep its words and place.
  try {
    ParseConfig("[service]\nrotation = = 3\n", "t.conf");
    ADD_FAILURE() << "accepted";
  } catch (const ConfigError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("t.conf:2:", 0), 0u) << e.what();
  }
  try {
    LoadConfig("/nonexistent/poledrvd.conf");
    ADD_FAILURE() << "accepted";
  } catch (const ConfigError& e) {
    EXPECT_EQ(std::string(e.what()), "/nonexistent/poledrvd.conf: cannot be read: No such file or directory");
  }
}

TEST(ServiceConfig, IdleRowPlaceholders) {
  DisplayConfig d;
  d.timeFormat = "%H.%M";
  d.dateFormat = "%d/%m";
  setenv("TZ", "UTC", 1);
  tzset();
  // 2026-03-04 05:06:07 UTC.
  const long long at = 1772600767;
  EXPECT_EQ(ExpandIdleRow("{date} at {time}", d, at), "04/03 at 05.06");
  EXPECT_EQ(ExpandIdleRow("{{time}} {unknown}", d, at), "{time} {unknown}");
  EXPECT_EQ(ExpandIdleRow("plain", d, at), "plain");
}

TEST(ServiceArbiter, HighestPriorityThenLatestChange) {
  Arbiter a(10s);
  const Clock::time_point t0{};
  EXPECT_EQ(a.Visible(t0), 0u) << "no session: the idle screen";
  a.Add(1, kBackgroundPriority);
  EXPECT_EQ(a.Visible(t0), 1u);
  a.Add(2, kForegroundPriority);
  EXPECT_EQ(a.Visible(t0), 2u);
  a.Touch(1);
  EXPECT_EQ(a.Visible(t0), 2u) << "a lower priority's change does not take the display";
  a.Add(3, kForegroundPriority);
  EXPECT_EQ(a.Visible(t0), 3u) << "a tie goes to the latest";
  a.Touch(2);
  EXPECT_EQ(a.Visible(t0), 2u);
  EXPECT_EQ(a.NextTurn(), Clock::time_point::max()) << "foreground ties do not rotate";
  a.Remove(2);
  EXPECT_EQ(a.Visible(t0), 3u);
  a.Remove(3);
  EXPECT_EQ(a.Visible(t0), 1u) << "the lower one is back when the higher ones leave";
  a.Remove(1);
  EXPECT_EQ(a.Visible(t0), 0u);
}

TEST(ServiceArbiter, EqualBackgroundSessionsTakeTurns) {
  Arbiter a(10s);
  Clock::time_point t{};
  a.Add(1, kBackgroundPriority);
  a.Add(2, kBackgroundPriority);
  a.Add(3, kBackgroundPriority);
  EXPECT_EQ(a.Visible(t), 3u) << "a round starts with the latest";
  EXPECT_EQ(a.NextTurn(), t + 10s);
  EXPECT_EQ(a.Visible(t + 9s), 3u);
  a.Touch(1);
  EXPECT_EQ(a.Visible(t + 9s), 3u) << "a change does not cut a turn short";
  std::vector<uint64_t> turns;
  for (int i = 1; i <= 6; ++i) turns.push_back(a.Visible(t + std::chrono::seconds(10 * i)));
  EXPECT_EQ(turns, (std::vector<uint64_t>{1, 2, 3, 1, 2, 3}));
  // Woken far too late: the next turn starts now, it is not skipped.
  EXPECT_EQ(a.Visible(t + 200s), 1u);
  EXPECT_EQ(a.NextTurn(), t + 210s);
  // A foreground session ends the rotation; it resumes when it leaves.
  a.Add(4, kForegroundPriority);
  EXPECT_EQ(a.Visible(t + 201s), 4u);
  EXPECT_EQ(a.NextTurn(), Clock::time_point::max());
  a.Remove(4);
  EXPECT_EQ(a.Visible(t + 202s), 1u);
  // The one whose turn it is leaves: the round goes on with the others.
  a.Remove(1);
  const uint64_t next = a.Visible(t + 202s);
  EXPECT_TRUE(next == 2u || next == 3u) << next;
}

TEST(ServiceScreen, WritesStayInsideTheScreen) {
  Screen s(2, 5);
  EXPECT_TRUE(s.Put(0, 3, U"abcdef"));
  EXPECT_FALSE(s.Put(2, 0, U"x"));
  EXPECT_FALSE(s.Put(0, 5, U"x"));
  EXPECT_FALSE(s.Put(-1, 0, U"x"));
  EXPECT_TRUE(s.SetRow(1, U"Crème brûlée"));
  EXPECT_EQ(s.Text(), (std::vector<std::string>{"   ab", "Crème"}));
  EXPECT_EQ(DecodeUtf8("a\xff" "b\xe2\x82"), U"a\uFFFDb\uFFFD\uFFFD");
  EXPECT_EQ(ToUtf16(U"\U0001F600"), u"\U0001F600");
  s.Clear();
  EXPECT_EQ(s.Text(), (std::vector<std::string>{"     ", "     "}));
}

TEST(ServiceScreen, MarqueeScrollsInFromTheRight) {
  Screen s(1, 4);
  s.SetMarquee(0, U"ab", 10);
  EXPECT_EQ(s.MarqueeStepMs(), Screen::kMinMarqueeStepMs);
  std::vector<std::string> seen;
  for (int i = 0; i < 7; ++i) {
    seen.push_back(s.Text()[0]);
    s.StepMarquee();
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"    ", "   a", "  ab", " ab ", "ab  ", "b   ", "    "}));
  s.SetMarquee(0, U"", 0);
  EXPECT_FALSE(s.HasMarquee());
  EXPECT_EQ(s.Text()[0], "   a") << "the row keeps what it showed";
}

}  // namespace
