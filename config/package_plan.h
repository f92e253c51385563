// What the package unpacking does for a configuration, step by step in the order it does it: the
// resources it writes, the files it copies, and the rows whose files Linux provides otherwise and
// which write nothing. ExtractPackage and ExtractSecondPackage carry out these plans.
#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/project_config.h"

namespace corvane {

enum class PackageAction {
  EndAdb,       // end every running "adb.exe" of this user
  Resource,     // write a resource into the work folder
  CopyFromPc,   // copy a file of the PC into the work folder
  SkipOnLinux,  // a Windows part that Linux provides otherwise: nothing is written
  Wait,         // the closing pause
};

struct PackageStep {
  int row = 0;
  PackageAction action = PackageAction::Resource;
  std::string resource;  // Resource, SkipOnLinux
  std::string type;
  std::string file;      // the file's name in the work folder
  std::string source;    // CopyFromPc: the file on the PC
  std::string failText;  // CopyFromPc: the box shown when the copy fails
  // Row 12: the fastboot list entry that becomes work folder + "/" + file.
  std::optional<std::size_t> listIndex;
};

// The first package, rows 1 to 36 in order.
std::vector<PackageStep> PlanPackage(const tagProjectConfig& config);
// The second package `n`, written into its own work folder.
std::vector<PackageStep> PlanSecondPackage(const tagProjectConfig& config, int n);

}  // namespace corvane

namespace corvane {

// A configured name that cannot be a file of the work folder (empty, "." or "..", or holding a
// separator or a control character); nothing is written for it.
class EPackageNameError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace corvane
