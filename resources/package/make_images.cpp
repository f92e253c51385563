// Makes the images of the default package: every file named in the list, of the given size, with
// content that depends only on its name, so every build embeds the same bytes. A ".hex" file is
// the flash programmer as Intel HEX: an extended linear address record (upper address word
// 0x0080), data records of the given number of bytes, the end-of-file record.
//
// Usage: make_images <list> <folder>; the list holds "<file name> <size>" per line.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::uint64_t Fnv1a(const std::string& text) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (const unsigned char c : text) h = (h ^ c) * 0x100000001b3ull;
  return h;
}

// splitmix64: a small generator whose output depends only on its seed.
std::vector<std::uint8_t> Bytes(const std::string& name, std::size_t size) {
  std::vector<std::uint8_t> out;
  out.reserve(size);
  const std::string head = "CORVANE IMAGE " + name + "\n";
  for (std::size_t i = 0; i < head.size() && out.size() < size; ++i) {
    out.push_back(static_cast<std::uint8_t>(head[i]));
  }
  std::uint64_t state = Fnv1a(name);
  while (out.size() < size) {
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    z ^= z >> 31;
    for (int k = 0; k < 8 && out.size() < size; ++k) {
      out.push_back(static_cast<std::uint8_t>(z >> (8 * k)));
    }
  }
  return out;
}

std::string Record(std::uint8_t type, std::uint16_t address, const std::uint8_t* data,
                   std::size_t count) {
  std::vector<std::uint8_t> bytes = {static_cast<std::uint8_t>(count),
                                     static_cast<std::uint8_t>(address >> 8),
                                     static_cast<std::uint8_t>(address), type};
  bytes.insert(bytes.end(), data, data + count);
  std::uint8_t sum = 0;
  for (const auto b : bytes) sum = static_cast<std::uint8_t>(sum + b);
  bytes.push_back(static_cast<std::uint8_t>(-sum));
  std::string line = ":";
  char hex[3];
  for (const auto b : bytes) {
    std::snprintf(hex, sizeof hex, "%02X", b);
    line += hex;
  }
  return line + "\r\n";
}

std::string IntelHex(const std::vector<std::uint8_t>& data) {
  const std::uint8_t upper[2] = {0x00, 0x80};
  std::string out = Record(0x04, 0, upper, 2);
  for (std::size_t at = 0; at < data.size(); at += 16) {
    const std::size_t n = std::min<std::size_t>(16, data.size() - at);
    out += Record(0x00, static_cast<std::uint16_t>(at), data.data() + at, n);
  }
  return out + Record(0x01, 0, nullptr, 0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: make_images <list> <folder>\n";
    return 2;
  }
  std::ifstream list(argv[1]);
  if (!list) {
    std::cerr << "make_images: cannot read " << argv[1] << "\n";
    return 1;
  }
  std::string line;
  while (std::getline(list, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string name;
    std::size_t size = 0;
    if (!(fields >> name >> size)) {
      std::cerr << "make_images: bad line: " << line << "\n";
      return 1;
    }
    // The programmer's HEX file would exceed 64 KiB of addresses past this size.
    const bool hex = name.size() > 4 && name.ends_with(".hex");
    if (hex && size > 0x10000) {
      std::cerr << "make_images: " << name << " is too large for one address segment\n";
      return 1;
    }
    const auto bytes = Bytes(name, size);
    std::ofstream out(std::string(argv[2]) + "/" + name, std::ios::binary | std::ios::trunc);
    if (hex) {
      out << IntelHex(bytes);
    } else {
      out.write(reinterpret_cast<const char*>(bytes.data()),
                static_cast<std::streamsize>(bytes.size()));
    }
    if (!out.flush()) {
      std::cerr << "make_images: cannot write " << name << "\n";
      return 1;
    }
  }
  return 0;
}
