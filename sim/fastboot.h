// The bootloader's fastboot server on the USB node: downloads into a buffer, flashes and erases
// partitions, assembles images committed in numbered parts, reboots into the firmware. Every
// partition written is kept as its size and SHA-256.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sim/protocol.h"
#include "sim/sha256.h"

namespace sim {

struct PartitionRecord {
  std::string name;
  std::uint64_t size = 0;
  std::string sha256;
  bool operator==(const PartitionRecord&) const = default;
};

class Fastboot final : public Protocol {
 public:
  // The bootloader's download buffer.
  static constexpr std::uint64_t kMaxDownload = 0x10000000;

  std::string_view name() const override { return "fastboot"; }
  void Register(Registry& registry, Host& host) override;
  void OnArrive(Mode mode) override;

  std::vector<PartitionRecord> Partitions() const;

 private:
  struct Partition {
    std::uint64_t size = 0;
    Sha256 sha;
    std::uint64_t part_size = 0;  // set while the image is assembled from parts
    int next_part = 0;
  };

  void Message(std::span<const std::uint8_t> message);
  void Data(std::span<const std::uint8_t> message);
  void Run(const std::string& command);
  // The final reply of a command, shaped by the fault that struck it.
  void Reply(const std::string& text, const std::optional<Fault>& fault);
  std::string Download(std::string_view digits);
  std::string Flash(const std::string& partition);
  std::string Erase(const std::string& partition);
  std::string FlashPart(std::string_view spec, std::uint64_t part_size);
  void DropDownload();

  Host* host_ = nullptr;
  std::map<std::string, Partition> partitions_;
  Bytes data_;
  std::uint64_t expected_ = 0;
  bool receiving_ = false;
  bool have_data_ = false;
  std::optional<Fault> data_fault_;  // the announcement's fault also shapes the data's reply
};

}  // namespace sim
