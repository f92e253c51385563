// Ending processes by name: only this user's, only of that name, never the caller.
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "config/package_plan.h"
#include "platform/process_kill.h"
#include "tests/package/package_test_support.h"
#include "tests/support/own_program.h"

namespace corvane {
namespace {

using testsupport::OwnProgram;
using testsupport::Runs;

TEST(ProcessKillTest, WhichProcessesAreEnded) {
  const std::vector<platform::ProcessEntry> snapshot = {
      {10, 1000, "adb"},  {11, 1000, "ADB"},   {12, 2000, "adb"}, {13, 1000, "adb.exe"},
      {14, 1000, "adbd"}, {15, 1000, "sleep"}, {16, 1000, "adb"},  // the caller itself
  };
  EXPECT_EQ(platform::ProcessesToEnd(snapshot, "adb.exe", 1000, 16),
            (std::vector<pid_t>{10, 11, 13}));
  EXPECT_EQ(platform::ProcessesToEnd(snapshot, "ADB.EXE", 2000, 1), (std::vector<pid_t>{12}));
  EXPECT_EQ(platform::ProcessesToEnd(snapshot, "Sleep", 1000, 1), (std::vector<pid_t>{15}));
  EXPECT_TRUE(platform::ProcessesToEnd(snapshot, "sleep.exe", 1000, 1).empty());
}

TEST(ProcessKillTest, LimitedToDescendantsOfAProcess) {
  // 100 started 10 and 20; 10 started 11; 30 hangs below 1 (another session's adb server); 40
  // says it is its own parent's parent (a snapshot taken while numbers were reused).
  const std::vector<platform::ProcessEntry> snapshot = {
      {10, 1000, "adb", 100}, {11, 1000, "adb", 10}, {20, 1000, "adb", 100},
      {30, 1000, "adb", 1},   {40, 1000, "adb", 41}, {41, 1000, "sh", 40},
  };
  EXPECT_EQ(platform::ProcessesToEnd(snapshot, "adb.exe", 1000, 100, 100),
            (std::vector<pid_t>{10, 11, 20}));
  EXPECT_EQ(platform::ProcessesToEnd(snapshot, "adb.exe", 1000, 100, 10), (std::vector<pid_t>{11}));
  EXPECT_EQ(platform::ProcessesToEnd(snapshot, "adb.exe", 1000, 100),
            (std::vector<pid_t>{10, 11, 20, 30, 40}));
}

TEST(ProcessKillTest, EndsThisUsersProcessAndLeavesAnotherUsersAlone) {
  OwnProgram program;
  const pid_t mine = program.Start();
  ASSERT_GT(mine, 0);
  std::optional<pid_t> theirs;
  if (::geteuid() == 0) theirs = program.Start(65534);
  ASSERT_TRUE(Runs(mine, program.name()));
  if (theirs) {
    ASSERT_TRUE(Runs(*theirs, program.name()));
  }

  testing::RecordingForm form;
  std::string upper = program.name();
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  form.KillProcessByName(upper);

  int status = 0;
  ASSERT_EQ(::waitpid(mine, &status, 0), mine);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  if (theirs) {
    EXPECT_EQ(::waitpid(*theirs, &status, WNOHANG), 0) << "another user's process was ended";
    ::kill(*theirs, SIGKILL);
    ::waitpid(*theirs, &status, 0);
  }
}

// The package's "adb.exe" row in a test run: the test's own adb ends, an adb of the same user that
// the test did not start (a developer's adb server) lives on.
TEST(ProcessKillTest, ATestRunEndsOnlyTheAdbItStarted) {
  OwnProgram adb("adb");
  const pid_t mine = adb.Start();
  ASSERT_GT(mine, 0);
  const pid_t users = adb.StartOutside();
  ASSERT_GT(users, 0);
  const int usersFd = static_cast<int>(::syscall(SYS_pidfd_open, users, 0));
  ASSERT_GE(usersFd, 0);
  ASSERT_TRUE(Runs(mine, "adb"));
  ASSERT_TRUE(Runs(users, "adb"));
  const auto entries = platform::ProcessSnapshot();
  const auto it = std::ranges::find(entries, users, &platform::ProcessEntry::pid);
  ASSERT_NE(it, entries.end());
  ASSERT_NE(it->ppid, ::getpid()) << "not outside the test's processes";

  testing::TempDir work;
  testing::RecordingForm form;
  PackageStep endAdb;
  endAdb.action = PackageAction::EndAdb;
  form.RunPackagePlan({endAdb}, work.Path());

  int status = 0;
  ASSERT_EQ(::waitpid(mine, &status, 0), mine);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  pollfd ended{usersFd, POLLIN, 0};
  EXPECT_EQ(::poll(&ended, 1, 100), 0) << "the user's own adb was ended";
  ::syscall(SYS_pidfd_send_signal, usersFd, SIGKILL, nullptr, 0);
  ::close(usersFd);
}

// In a child process: a program of the user outside this process's tree ends once the program's
// reach is asked for. Exits 0 when it ended.
[[noreturn]] void EndTheUsersProgramAsTheProgramDoes(const OwnProgram& program) {
  const pid_t users = program.StartOutside();
  const int usersFd = users > 0 ? static_cast<int>(::syscall(SYS_pidfd_open, users, 0)) : -1;
  if (usersFd < 0 || !Runs(users, program.name())) std::_Exit(2);
  platform::EndUsersOwnProcessesToo();
  platform::KillProcessesByName(program.name());
  pollfd ended{usersFd, POLLIN, 0};
  std::_Exit(::poll(&ended, 1, 5000) == 1 ? 0 : 1);
}

// The program's own main asks for the reach of its package's step: every process of that name of
// its user ends, one the user started included. The name is one of the test's own (an adb would
// reach other tests' adb), and the choice, which lasts as long as a process, is made in a child.
TEST(ProcessKillTest, TheProgramsReachTakesTheUsersOwnProcessesToo) {
  const OwnProgram program;
  EXPECT_EXIT(EndTheUsersProgramAsTheProgramDoes(program), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace corvane
