// The project table: the `Project` text of Config.ini names the product, and its number selects
// the per-project behaviour everywhere else in the program.
#pragma once

#include <string>
#include <string_view>

namespace corvane {

inline constexpr int kProjectMdm9x15 = 1013;
inline constexpr int kProjectUnknown = -1;

// The number of a project name (exact, case-sensitive match); -1 for any other text.
int ProjectNumberOf(std::string_view name);
// The name that gives `number`, for writing configurations; empty when no name gives it.
std::string ProjectNameOf(int number);
// Projects whose devices are phones rather than data cards.
bool IsPhoneProject(int number);

}  // namespace corvane
