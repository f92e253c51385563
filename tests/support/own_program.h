// A copy of `sleep` under a name of the test's choosing, for tests of which processes the program
// ends by name. Not part of the program.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

namespace testsupport {

class OwnProgram {
 public:
  // `name`: the program's file name (a name no other process has when empty). The copy lies in a
  // folder of its own that every user may enter.
  explicit OwnProgram(std::string name = {});
  ~OwnProgram();
  OwnProgram(const OwnProgram&) = delete;
  OwnProgram& operator=(const OwnProgram&) = delete;

  const std::string& name() const { return name_; }
  // Started as a child (sleeping 300 s), as `uid` when given (root only); -1 when fork fails.
  pid_t Start(std::optional<uid_t> uid = std::nullopt) const;
  // Started by a child that ends at once, so the process is no descendant of this one: it stands
  // for a program the user started. Its number; -1 when it could not be started.
  pid_t StartOutside() const;

 private:
  std::string name_;
  std::filesystem::path folder_;
};

// Waits (a few seconds at most) until process `pid` runs the program `name` (its exec happened).
bool Runs(pid_t pid, const std::string& name);

}  // namespace testsupport
