// The main of every GoogleTest program: each case runs with a private
// registry directory and an empty sysfs root of its own, made before the
// fixture and removed after it, whether the case runs under CTest or the
// program is started by hand from any directory. A case that left them, or
// changed the machine's registry, fails with the reason.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "support/test_support.h"

namespace {

class PrivateDirPerCase : public ::testing::EmptyTestEventListener {
 public:
  void OnTestStart(const ::testing::TestInfo&) override {
    dir_ = std::make_unique<testsupport::PrivateDir>();
    if (!dir_->Error().empty()) {
      // Without it the case would use the machine's registry: none runs.
      std::fprintf(stderr, "%s\n", dir_->Error().c_str());
      std::abort();
    }
    testsupport::SetCurrentDir(dir_.get());
  }
  // Called before the result is printed, so that a breach fails this case.
  void OnTestEnd(const ::testing::TestInfo&) override {
    testsupport::SetCurrentDir(nullptr);
    if (dir_) {
      const std::string breach = dir_->Breach();
      if (!breach.empty()) ADD_FAILURE() << "this test left its private registry or sysfs: " << breach;
    }
    dir_.reset();
  }

 private:
  std::unique_ptr<testsupport::PrivateDir> dir_;
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::UnitTest::GetInstance()->listeners().Append(new PrivateDirPerCase);
  return RUN_ALL_TESTS();
}
