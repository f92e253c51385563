// The device's NV items (DIAG NV read and write) and RF NV items (factory-test RF NV read and
// write). Every item number holds calibrated data made from its number until a firmware write
// puts factory data in its place; what the host writes is kept until the next firmware write.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>

#include "sim/protocol.h"

namespace sim {

inline constexpr std::size_t kNvItemSize = 128;
using NvData = std::array<std::uint8_t, kNvItemSize>;

class NvItems final : public Protocol {
 public:
  std::string_view name() const override { return "nv-items"; }
  void Register(Registry& registry, Host& host) override;
  void OnFirmwareWritten(std::string_view partition) override;

  // State for tests; touch only inside Device::Call.
  NvData Nv(std::uint16_t item) const;
  Bytes RfNv(std::uint16_t item) const;
  void SetNv(std::uint16_t item, const NvData& data) { nv_[item] = data; }
  // The status every read and write of the item answers with (0: the item is there).
  void SetNvStatus(std::uint16_t item, std::uint16_t status) { nv_status_[item] = status; }
  // The FTM error code of RF NV reads and writes of the item (0: the item is there).
  void SetRfError(std::uint16_t item, std::uint16_t error) { rf_error_[item] = error; }
  // The next `count` reads of the item are answered with the previous NV read reply (a late
  // duplicate of another item's answer).
  void StaleReplies(std::uint16_t item, int count) { stale_[item] = count; }
  // The next `count` reads of the item are answered one byte short.
  void ShortReplies(std::uint16_t item, int count) { short_[item] = count; }
  bool Wiped() const { return wiped_; }
  int NvReads() const { return nv_reads_; }
  int NvWrites() const { return nv_writes_; }
  int RfReads() const { return rf_reads_; }
  int RfWrites() const { return rf_writes_; }

  // Data of an item nobody has written since the last firmware write.
  static NvData CalibratedNv(std::uint16_t item);
  static NvData FactoryNv(std::uint16_t item);
  static Bytes CalibratedRfNv(std::uint16_t item);
  static Bytes FactoryRfNv(std::uint16_t item);

 private:
  Bytes NvRead(std::span<const std::uint8_t> req);
  Bytes NvWrite(std::span<const std::uint8_t> req);
  Bytes Ftm(std::span<const std::uint8_t> req);
  std::uint16_t NvStatus(std::uint16_t item) const;
  static bool Take(std::map<std::uint16_t, int>& counts, std::uint16_t item);

  Host* host_ = nullptr;
  bool wiped_ = false;
  std::map<std::uint16_t, NvData> nv_;
  std::map<std::uint16_t, Bytes> rf_;
  std::map<std::uint16_t, std::uint16_t> nv_status_;
  std::map<std::uint16_t, std::uint16_t> rf_error_;
  std::map<std::uint16_t, int> stale_;
  std::map<std::uint16_t, int> short_;
  Bytes last_read_reply_;
  int nv_reads_ = 0, nv_writes_ = 0, rf_reads_ = 0, rf_writes_ = 0;
};

}  // namespace sim
