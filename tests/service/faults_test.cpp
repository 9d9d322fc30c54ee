// The service under faults of its clients and of its configuration: a
// client that stops reading is cut off at its limit while another goes on,
// malformed and oversized messages are answered and the connection kept
// (closed past the limit of faults in a row), a thousand clients coming and
// going leave descriptors, threads and memory as they were, and a reload
// keeps the displays that stay configured.
#include <dirent.h>
#include <malloc.h>
#include <sys/socket.h>

#include "service_fixture.h"

namespace {

using namespace servicetest;

class Faults : public ServiceTest {};

size_t Entries(const char* folder) {
  size_t n = 0;
  if (DIR* d = opendir(folder)) {
    while (readdir(d)) ++n;
    closedir(d);
  }
  return n;
}

TEST_F(Faults, AClientThatStopsReadingIsCutOffAndTheOthersGoOn) {
  auto& sim = AddDisplay("KR412", 31);
  config_.maxQueuedEvents = 8;
  StartService();
  auto reader = Connect();
  ASSERT_TRUE(Claimed(*reader, "KR412"));
  const uint64_t mine = reader->Must({{"op", "open"}, {"display", "KR412"}})["session"];

  // The stalled client asks and asks and never reads: its answers pile up
  // in the socket, then in the service's queue, until it is cut off.
  auto stalled = Connect();
  int shrink = 1024;
  setsockopt(stalled->Fd(), SOL_SOCKET, SO_RCVBUF, &shrink, sizeof shrink);
  const std::string ask = R"({"op":"status"})" "\n";
  bool cut = false;
  for (int i = 0; i < 100000 && !cut; ++i) {
    try {
      stalled->SendRaw(ask);
    } catch (const poledrvd::ServiceError&) {
      cut = true;
    }
    // Meanwhile the reading client is answered at once.
    if (i % 500 == 0) {
      reader->Must({{"op", "row"}, {"session", mine}, {"row", 0}, {"text", "n " + std::to_string(i)}});
    }
  }
  EXPECT_TRUE(cut) << "the stalled client was never cut off";
  reader->Must({{"op", "row"}, {"session", mine}, {"row", 1}, {"text", "still served"}});
  EXPECT_EQ(RowBecomes("KR412", 1, Row20("still served")), Row20("still served"));
  EXPECT_EQ(OnLoop([this] { return service_->ClientCount(); }), 1u);
  (void)sim;
}

TEST_F(Faults, MalformedAndOversizedMessagesAreAnsweredAndTheConnectionKept) {
  AddDisplay("KR412", 32);
  config_.maxRequestBytes = 1024;
  config_.maxBadRequests = 5;
  StartService();
  auto c = Connect();
  const struct {
    std::string line;
    const char* code;
  } cases[] = {
      {"not json", "bad-request"},
      {"[1,2,3]", "bad-request"},
      {"{\"op\": \"status\"", "bad-request"},
      {"{\"op\": 5}", "bad-request"},
      {"{\"id\": {}, \"op\": \"status\"}", "bad-request"},
      {"\"\xff\xfe\"", "bad-request"},
      // Deep nesting within the size limit is answered like any other fault.
      {std::string(500, '[') + std::string(500, ']'), "bad-request"},
      {std::string(5000, '['), "too-large"},
      {"{\"op\":\"row\",\"text\":\"" + std::string(2000, 'x') + "\"}", "too-large"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.line.substr(0, 40));
    c->SendRaw(k.line + "\n");
    const json answer = c->NextMessage(kWait);
    EXPECT_EQ(answer["ok"], false) << answer;
    EXPECT_EQ(answer["error"]["code"], k.code) << answer;
    // A good request in between resets the count of faults in a row.
    EXPECT_TRUE(c->Call({{"op", "hello"}})["ok"].get<bool>());
  }
  // A blank line is no request and gets no answer; a line with a carriage
  // return is taken as it is.
  c->SendRaw("\n\r\n{\"id\": 7, \"op\": \"hello\"}\r\n");
  EXPECT_EQ(c->NextMessage(kWait)["id"], 7);
  // Past max_bad_requests in a row, the connection is closed.
  for (int i = 0; i < 5; ++i) c->SendRaw("nonsense\n");
  int answers = 0;
  bool closed = false;
  try {
    while (!c->NextMessage(kWait).is_null()) ++answers;
  } catch (const poledrvd::ServiceError&) {
    closed = true;
  }
  EXPECT_EQ(answers, 5);
  EXPECT_TRUE(closed);
  auto again = Connect();
  EXPECT_TRUE(again->Call({{"op", "hello"}})["ok"].get<bool>()) << "the service is still there";
}

TEST_F(Faults, AThousandClientsComingAndGoingLeaveNothingBehind) {
  AddDisplay("KR412", 33);
  config_.maxClients = 10;
  StartService();
  {
    auto warm = Connect();
    ASSERT_TRUE(Claimed(*warm, "KR412"));
    warm->Must({{"op", "open"}, {"display", "KR412"}});
  }
  // Every kind of visit once before counting, so that what is made once
  // (buffers, the allocator's pools) is there already.
  auto visit = [&](int i) {
    auto c = Connect();
    const uint64_t s = c->Must({{"op", "open"}, {"display", "KR412"}, {"priority", i % 3 ? 20 : 60}})["session"];
    c->Must({{"op", "row"}, {"session", s}, {"row", 0}, {"text", "visit " + std::to_string(i)}});
    if (i % 2) c->Must({{"op", "close"}, {"session", s}});
  };
  for (int i = 0; i < 50; ++i) visit(i);
  ASSERT_TRUE(Eventually([&] { return OnLoop([this] { return service_->ClientCount(); }) == 0; }));
  const size_t fds = Entries("/proc/self/fd"), threads = Entries("/proc/self/task");
  const size_t heap = mallinfo2().uordblks;
  for (int i = 0; i < 1000; ++i) visit(i);
  ASSERT_TRUE(Eventually([&] { return OnLoop([this] { return service_->ClientCount(); }) == 0; }));
  EXPECT_EQ(OnLoop([this] { return service_->SessionCount(); }), 0u);
  EXPECT_EQ(Entries("/proc/self/fd"), fds);
  EXPECT_EQ(Entries("/proc/self/task"), threads);
  // The heap may move by what the allocator keeps; a leak of a visit's
  // connection and session (a few KB each) would be megabytes.
  const long long grown = static_cast<long long>(mallinfo2().uordblks) - static_cast<long long>(heap);
  EXPECT_LT(grown, 512 * 1024) << "the heap grew by " << grown << " bytes over 1000 visits";

  // One more than max_clients is told why and closed.
  std::vector<std::unique_ptr<poledrvd::ServiceConnection>> many;
  for (int i = 0; i < 10; ++i) {
    many.push_back(Connect());
    many.back()->Must({{"op", "hello"}});
  }
  auto extra = Connect();
  const json refused = extra->NextMessage(kWait);
  EXPECT_EQ(refused["error"]["code"], "limit") << refused;
}

TEST_F(Faults, AReloadKeepsTheDisplaysThatStayConfigured) {
  auto& kept = AddDisplay("KEPT", 34);
  AddDisplay("GONE", 35);
  StartService();
  auto c = Connect();
  ASSERT_TRUE(Claimed(*c, "KEPT"));
  ASSERT_TRUE(Claimed(*c, "GONE"));
  const uint64_t onKept = c->Must({{"op", "open"}, {"display", "KEPT"}})["session"];
  const uint64_t onGone = c->Must({{"op", "open"}, {"display", "GONE"}})["session"];
  c->Must({{"op", "row"}, {"session", onKept}, {"row", 0}, {"text", "before"}});
  ASSERT_EQ(RowBecomes("KEPT", 0, Row20("before")), Row20("before"));
  const size_t bytes = kept.BytesReceived();

  AddDisplay("NEW", 36);
  poledrvd::Config next = config_;
  next.displays.erase(next.displays.begin() + 1);  // GONE
  next.displays[0].idleRows = {"Idle now"};
  OnLoop([&] { service_->Reload(next); });

  const json ended = EventOf(*c, "ended");
  EXPECT_EQ(ended["session"], onGone);
  EXPECT_EQ(ended["reason"], "the display is no longer served (configuration reloaded)");
  ASSERT_TRUE(Claimed(*c, "NEW"));
  // KEPT was not claimed again: it received nothing meanwhile, its session
  // goes on, and once it ends the new idle rows show.
  EXPECT_EQ(kept.BytesReceived(), bytes);
  c->Must({{"op", "close"}, {"session", onKept}});
  EXPECT_EQ(RowBecomes("KEPT", 0, Row20("Idle now")), Row20("Idle now"));
  const json names = c->Must({{"op", "displays"}})["displays"];
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0]["name"], "KEPT");
  EXPECT_EQ(names[1]["name"], "NEW");
  // GONE is free again for a direct application.
  EXPECT_EQ(c->Call({{"op", "open"}, {"display", "GONE"}})["error"]["code"], "no-display");
}

}  // namespace
