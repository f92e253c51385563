/*
 * Looks up files embedded in the executable and writes them to disk. Lookups scan the generated
 * table in order, so the first of two equal entries wins.
 */
#include "platform/resources.h"

#include <algorithm>

#include "platform/file_write.h"
#include "platform/text_case.h"

// The table the package build generates. Weak, so that programs and tests built without a
// package link all the same and hold no resource.
extern "C" {
extern const platform::ResourceRecord corvane_resource_table[] __attribute__((weak));
extern const std::size_t corvane_resource_count __attribute__((weak));
}

namespace platform {

std::span<const ResourceRecord> Resources() {
  // A weak symbol that nothing defines has a null address, so the addresses are tested before the
  // count is read.
  if (&corvane_resource_count == nullptr || corvane_resource_table == nullptr) return {};
  return {corvane_resource_table, corvane_resource_count};
}

std::optional<std::span<const std::uint8_t>> FindResource(std::string_view name,
                                                          std::string_view type) {
  for (const ResourceRecord& r : Resources()) {
    if (SameText(r.name, name) && SameText(r.type, type)) {
      // A view of the embedded bytes, not a copy; an empty resource gives an empty span, which
      // differs from nullopt.
      return std::span<const std::uint8_t>(r.begin, static_cast<std::size_t>(r.end - r.begin));
    }
  }
  return std::nullopt;
}

void WriteResource(std::string_view name, std::string_view type, const std::string& path) {
  const auto bytes = FindResource(name, type);
  if (!bytes) {
    throw EResourceNotFound("The program holds no resource " + std::string(name) + " of type " +
                            std::string(type) + " (for " + path + ")");
  }
  // Owner-only access either way; just the type "EXE", in any letter case, adds the execute bit.
  WriteFileWhole(path, *bytes, SameText(type, "EXE") ? 0700 : 0600);
}

}  // namespace platform
