// priceline as an application writer builds it: UTF-8 text from its command
// line reaches the display as the characters typed, and a failure says why.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <memory>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "child_output.h"
#include "device_fixture.h"
#include "pty_display.h"

namespace {

struct Ran {
  int status = -1;
  std::string out, err;
};

// priceline with its arguments; its output read until it ends.
Ran PriceLine(std::vector<std::string> args) {
  std::string program = cotest::BuildDir() + "/bin/priceline";
  args.insert(args.begin(), program);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  close(err[1]);
  Ran run;
  if (spawned == 0) {
    // Generous bounds: the claim takes under a second, the machine is shared.
    for (std::string line; !(line = testsupport::ReadLineFrom(out[0], 30000)).empty();) run.out += line + "\n";
    for (std::string line; !(line = testsupport::ReadLineFrom(err[0], 30000)).empty();) run.err += line + "\n";
    int status = 0;
    if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.status = WEXITSTATUS(status);
  }
  close(out[0]);
  close(err[0]);
  return run;
}

class PriceLineExample : public cotest::RegistryFixture {
 protected:
  void SetUp() override {
    RegistryFixture::SetUp();
    RegisterServer();
    WriteDevice("KR412", "POLEDRV.POSLDisplay.1", {{"DeviceModel", "KR412"}, {"Port", "COM7"}, {"BaudRate", "9600"}});
  }
};

TEST_F(PriceLineExample, ShowsUtf8TextAsTyped) {
  polesim::PtyOptions options;
  options.com = 7;
  polesim::PtyDisplay sim(polesim::DefaultSettings(polesim::Model::KR412), options);
  const Ran run = PriceLine({"KR412", "Caf\xC3\xA9 cr\xC3\xA8me", "3.20", "7.90"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "shown: Caf\xC3\xA9 cr\xC3\xA8me 3.20\n");
  ASSERT_TRUE(sim.WaitIdle());
  EXPECT_EQ(sim.RowText(0), "Caf\xC3\xA9 cr\xC3\xA8me      3.20");
  EXPECT_EQ(sim.RowText(1), "TOTAL           7.90");
}

TEST_F(PriceLineExample, AFailedClaimSaysWhy) {
  // No display on COM7: nothing maps it.
  const Ran run = PriceLine({"KR412", "Tea", "1.80"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("priceline: ClaimDevice failed: result 111, extended 10004: COM7 is not mapped to a device: "
                         "run `serialports scan`\n"),
            std::string::npos)
      << run.err;
}

}  // namespace
