// The files the executable carries inside itself: its package (configuration, images, flash
// programmer, helper programs). The build embeds them and lists each under a name and a type;
// both are looked up without regard to letter case.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace platform {

// One embedded file, as the build lists it.
struct ResourceRecord {
  const char* name;
  const char* type;
  const unsigned char* begin;
  const unsigned char* end;
};

// A resource the executable does not hold.
class EResourceNotFound : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Every resource of the executable (empty when it was built without a package).
std::span<const ResourceRecord> Resources();

// The bytes of the resource (name, type); nullopt when the executable holds none.
std::optional<std::span<const std::uint8_t>> FindResource(std::string_view name,
                                                          std::string_view type);

// Creates or replaces `path` with all bytes of the resource, whole or not at all. Programs
// (type "EXE") become executable by their owner. Throws EResourceNotFound, or
// EFCreateError (platform/file_write.h) when the file cannot be written.
void WriteResource(std::string_view name, std::string_view type, const std::string& path);

}  // namespace platform
