// corvane-modemsim as a process: starts quickly, answers on its control socket, cleans up.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <fstream>

#include "tests/integration/sim_fixture.h"

// Runs the simulator executable as a child process and follows it from start to exit. The tests
// spawn it with a root directory, poll until its control socket accepts a connection, end it with
// SIGTERM or SIGINT, and reap it before looking at the disk. The final test instead starts a
// device inside the test process with a root that must fail.
extern char** environ;

namespace simtest {
namespace {

namespace fs = std::filesystem;

TEST(SimExecutable, ServesUntilSigtermAndLeavesNothingBehind) {
  TempDir dir;
  const fs::path root = dir.path() / "root";
  const std::string exe = CORVANE_MODEMSIM;
  const std::string root_arg = root.string();
  // The spawn call wants non-const pointers and a closing null. They point into exe and root_arg,
  // so both strings must outlive the call.
  char* argv[] = {const_cast<char*>(exe.c_str()), const_cast<char*>("--root"),
                  const_cast<char*>(root_arg.c_str()), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(::posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, environ), 0);

  // Ready once the control socket takes a connection.
  std::unique_ptr<ControlLink> control;
  // Each poll makes a new link, and the last one stays open for the questions below.
  EXPECT_TRUE(WaitFor([&] {
    control = std::make_unique<ControlLink>(root / "control");
    return control->ok();
  }));
  ASSERT_TRUE(control->ok());
  const std::string state = control->Ask("state");
  EXPECT_TRUE(state.starts_with("normal busid 1-1 diag ttyUSB0 ")) << state;
  EXPECT_NE(state.find(" at ttyUSB2 " + (root / "dev/ttyUSB2").string()), std::string::npos);
  EXPECT_TRUE(fs::is_symlink(root / "dev/ttyUSB2"));
  EXPECT_EQ(control->Ask("bogus"), "ERROR unknown command bogus");

  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  int status = 0;
  // Waiting for the exit first lets the process finish its clean-up before the files are checked.
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // symlink_status does not follow links, so even a dangling link left at this path would count as
  // existing.
  EXPECT_FALSE(fs::exists(fs::symlink_status(root)));
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(SimExecutable, KeepsARootThatExistedAndRemovesOnlyItsOwnNodes) {
  TempDir dir;
  std::ofstream(dir.path() / "keep.txt") << "x";
  const std::string exe = CORVANE_MODEMSIM;
  const std::string root_arg = dir.path().string();
  char* argv[] = {const_cast<char*>(exe.c_str()), const_cast<char*>("--root"),
                  const_cast<char*>(root_arg.c_str()), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(::posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, environ), 0);
  EXPECT_TRUE(WaitFor([&] { return ControlLink(dir.path() / "control").ok(); }));
  ASSERT_EQ(::kill(pid, SIGINT), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir.path())) left.push_back(e.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{"keep.txt"});
}

}  // namespace
}  // namespace simtest

namespace simtest {
namespace {

TEST(SimStart, AFailedStartLeavesNothingBehind) {
  TempDir dir;
  // A root whose control socket path cannot fit a Unix socket address.
  const std::filesystem::path root = dir.path() / std::string(120, 'r');
  {
    sim::Device device({root, sim::Mode::normal});
    EXPECT_THROW(device.Start(), std::runtime_error);
  }
  EXPECT_FALSE(std::filesystem::exists(root));
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

}  // namespace
}  // namespace simtest
