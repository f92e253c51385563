// TFlashSrcUiForm::ConvertHexToBin: the flash programmer from its Intel HEX file into a BIN file
// through the package's conversion library, and the programmer's load address from the HEX
// file's first record.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string_view>
#include <vector>

#include "core/flash_src_ui_form.h"
#include "helpers/hextobin/hex_to_bin.h"
#include "platform/last_error.h"

namespace corvane {

namespace {

struct LoadAddressRow {
  std::string_view word;  // upper-case hexadecimal, as the HEX file spells it
  std::uint32_t address;
};

// Upper address words of the programmers we know, from an extended linear address record.
constexpr std::array<LoadAddressRow, 13> kLoadAddresses{{
    {"0080", 0x00800000},
    {"00A0", 0x00A00000},
    {"0805", 0x08050000},
    {"0570", 0x05700000},
    {"01E0", 0x01E00000},
    {"0DB0", 0x0DB00000},
    {"2D90", 0x2D900000},
    {"1D90", 0x1D900000},
    {"0DF0", 0x0DF00000},
    {"0010", 0x00100000},
    {"0700", 0x07000000},
    {"4170", 0x41700000},
    {"2A00", 0x2A000000},
}};

constexpr const char* kLibraryName = "HexToBin.dll";
using HexToBinFunction = int (*)(const char* hexPath, const char* binPath);

class Library {
 public:
  explicit Library(const std::string& path)
      : handle_(::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {}
  ~Library() {
    if (handle_ != nullptr) ::dlclose(handle_);
  }
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
  bool loaded() const { return handle_ != nullptr; }
  void* symbol(const char* name) const { return ::dlsym(handle_, name); }

 private:
  void* handle_;
};

// The lowest address that a data record of an Intel HEX file names (the library has already
// checked the file's records); nullopt when it holds no data record.
std::optional<std::uint64_t> LowestDataAddress(const std::string& hexPath) {
  std::ifstream in(hexPath, std::ios::binary);
  const auto hexByte = [](std::string_view text, std::size_t at) -> int {
    unsigned value = 0;
    const auto [p, ec] = std::from_chars(text.data() + at, text.data() + at + 2, value, 16);
    return ec == std::errc() && p == text.data() + at + 2 ? static_cast<int>(value) : -1;
  };
  std::optional<std::uint64_t> lowest;
  std::uint64_t base = 0;
  std::string line;
  while (std::getline(in, line)) {
    const auto colon = line.find(':');
    if (colon == std::string::npos || line.size() < colon + 11) continue;
    const std::string_view record = std::string_view(line).substr(colon + 1);
    const int count = hexByte(record, 0), high = hexByte(record, 2), low = hexByte(record, 4),
              type = hexByte(record, 6);
    if (count < 0 || high < 0 || low < 0 || type < 0) continue;
    if (type == 0x01) break;
    if ((type == 0x02 || type == 0x04) && record.size() >= 12) {
      const int w0 = hexByte(record, 8), w1 = hexByte(record, 10);
      if (w0 < 0 || w1 < 0) continue;
      base = static_cast<std::uint64_t>(w0 << 8 | w1) << (type == 0x04 ? 16 : 4);
    } else if (type == 0x00 && count > 0) {
      const std::uint64_t address = base + static_cast<std::uint64_t>(high << 8 | low);
      if (!lowest || address < *lowest) lowest = address;
    }
  }
  return lowest;
}

enum class Placement { Placed, BelowLoadAddress, BeyondSpan, NotWritten };

// The programmer is written from ProgrammerLoadAddress on, and the library lays the BIN file out
// from the lowest data address: the BIN file gets 0xFF in front of its data up to the load
// address. Refused when the data starts below the load address, or when the fill and the data
// together would exceed the library's own span limit.
Placement PlaceAtLoadAddress(const std::string& hexPath, const std::string& binPath,
                             std::uint32_t loadAddress) {
  const auto lowest = LowestDataAddress(hexPath);
  if (!lowest || *lowest < loadAddress) return Placement::BelowLoadAddress;
  const std::uint64_t fill = *lowest - loadAddress;
  if (fill == 0) return Placement::Placed;
  std::error_code ec;
  const auto size = std::filesystem::file_size(binPath, ec);
  if (ec) return Placement::NotWritten;
  if (fill + size > kHexToBinMaxSpan) return Placement::BeyondSpan;
  std::vector<char> image(fill, static_cast<char>(0xFF));
  {
    std::ifstream in(binPath, std::ios::binary);
    image.insert(image.end(), std::istreambuf_iterator<char>(in), {});
  }
  if (image.size() != fill + size) return Placement::NotWritten;
  const std::string temp = binPath + ".part";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(image.data(), static_cast<std::streamsize>(image.size()));
    if (!out.flush()) {
      std::filesystem::remove(temp, ec);
      return Placement::NotWritten;
    }
  }
  std::filesystem::rename(temp, binPath, ec);
  return ec ? Placement::NotWritten : Placement::Placed;
}

struct PlacementRefusal {
  Placement placement;
  const char* text;
};
constexpr std::array<PlacementRefusal, 3> kPlacementRefusals{{
    {Placement::BelowLoadAddress, "The programmer's data does not start at its load address!"},
    {Placement::BeyondSpan, "The programmer's data ends more than 64 MiB above its load address!"},
    // The BIN file could not be rewritten: the conversion did not end.
    {Placement::NotWritten, "switch hex to bin failed!"},
}};

void Error(TFlashSrcUiForm& form, const char* text, MessageIcon icon) {
  form.ShowMessageBox({text, "ERROR", MessageButtons::Ok, icon});
}

}  // namespace

int TFlashSrcUiForm::ConvertHexToBin(const std::string& hexPath, const std::string& binPath) {
  ProgrammerLoadAddress = 0;

  const int fd = ::open(hexPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    platform::CaptureErrno();
    Error(*this, "Read hex file failed(INVALID_HANDLE)!", MessageIcon::None);
    return 0;
  }
  std::array<char, 13> head{};
  std::size_t got = 0;
  bool readFailed = false;
  while (got < head.size()) {
    const ssize_t n = ::read(fd, head.data() + got, head.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      platform::CaptureErrno();
      readFailed = true;
    }
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (readFailed) {
    Error(*this, "Read hex file failed!", MessageIcon::None);
    return 0;
  }
  const std::string_view word(head.data() + 9, 4);
  const auto row = std::find_if(kLoadAddresses.begin(), kLoadAddresses.end(),
                                [&](const LoadAddressRow& r) { return r.word == word; });
  if (row != kLoadAddresses.end()) ProgrammerLoadAddress = row->address;

  // Only ever the package's own copy in the work folder, by absolute path: no search path can
  // put another library in its place.
  if (TempFilesDir.empty() || TempFilesDir.front() != '/') {
    Error(*this, "Load library failed [HexToBin.dll]!", MessageIcon::Warning);
    return 0;
  }
  const Library library(TempFilesDir + "/" + kLibraryName);
  if (!library.loaded()) {
    Error(*this, "Load library failed [HexToBin.dll]!", MessageIcon::Warning);
    return 0;
  }
  // The library is ours; one without the export counts as a failed conversion.
  const auto convert = reinterpret_cast<HexToBinFunction>(library.symbol("HexToBin"));
  if (convert == nullptr || convert(hexPath.c_str(), binPath.c_str()) == 0) {
    Error(*this, "switch hex to bin failed!", MessageIcon::Warning);
    return 0;
  }
  const Placement placement = PlaceAtLoadAddress(hexPath, binPath, ProgrammerLoadAddress);
  if (placement == Placement::Placed) return 1;
  std::error_code ec;
  std::filesystem::remove(binPath, ec);
  const auto refusal =
      std::find_if(kPlacementRefusals.begin(), kPlacementRefusals.end(),
                   [&](const PlacementRefusal& r) { return r.placement == placement; });
  Error(*this, refusal->text, MessageIcon::Warning);
  return 0;
}

}  // namespace corvane
