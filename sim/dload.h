// Download mode of the simulated modem. In normal mode the DIAG command 0x3A answers and
// re-enumerates the device in download mode. There a DMSS loader takes NOP, the parameter request,
// WRITE32 into its memory image and GO; GO at the start of what was written starts the flash
// programmer, which speaks the streaming download protocol (hello, security mode, partition
// table, open multi-image, stream write, close, reset) and keeps every image it was sent.
//
// Requests are HDLC frames on the diagnostic port. Replies of the loader and the programmer open
// with a flag, except the parameter reply of the classic loader (see `preq_flag`) and the switch
// reply, which is an ordinary DIAG reply.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sim/hdlc.h"
#include "sim/image_store.h"
#include "sim/protocol.h"

namespace sim {

// Device time from the switch reply to leaving the bus, and from leaving to the loader's port.
inline constexpr std::int64_t kDloadSwitchLeaveMs = 4500;
inline constexpr std::int64_t kDloadSwitchBootMs = 1000;
// The largest image the programmer keeps (in bytes): a write that would reach beyond it is refused.
inline constexpr std::size_t kDloadMaxImage = 512u * 1024 * 1024;

class DloadModule final : public Protocol {
 public:
  // One image the programmer was sent: the open command's bytes after the type (a header file,
  // or a partition name and what follows it) and the data written at their offsets.
  struct Image {
    Bytes open_data;
    ImageStore data;
    bool closed = false;
    // The whole file's CRC that the fast transfer announced; a close checks the data against it.
    std::optional<std::uint16_t> announced_crc;
  };

  std::string_view name() const override { return "dload"; }
  void Register(Registry& registry, Host& host) override;
  void OnArrive(Mode mode) override;

  // Settings a test chooses (also through the control word "dload").
  Mode switch_target = Mode::download;  // where the 0x3A switch sends the device
  std::uint16_t max_write = 0x1000;     // the parameter reply's maximum write size
  bool preq_flag = false;               // the parameter reply opens with a flag (9x15 loaders)
  std::uint32_t fast_block = 1024;      // the fast transfer's raw block size
  std::int64_t flash_ms = 100;          // how long the flash write of a fast part takes

  // State a test reads.
  // The bytes at [address, address + size) of the loader's memory; 0 where nothing was written.
  Bytes Memory(std::uint32_t address, std::size_t size) const;
  std::optional<std::uint32_t> started_at;  // where GO started the programmer
  bool programmer_running() const { return started_at.has_value(); }
  Bytes partition_table;
  int partition_table_writes = 0;
  // Images by key: the type as two lower-case hex digits ("05"), for type 0x0e also ":" and the
  // partition name ("0e:0:SBL1").
  std::map<std::string, Image> images;
  bool reset_requested = false;
  int fast_parts = 0;  // fast parts written to flash

 private:
  void Input(std::span<const std::uint8_t> bytes);
  void Frame(std::span<const std::uint8_t> payload);
  void LoaderCommand(std::span<const std::uint8_t> payload, Bytes& reply, bool& leading_flag);
  void ProgrammerCommand(std::span<const std::uint8_t> payload, Bytes& reply);
  Bytes OpenImage(std::span<const std::uint8_t> payload);
  Bytes StreamWrite(std::span<const std::uint8_t> payload);
  Bytes PartitionTable(std::span<const std::uint8_t> payload);
  Bytes FastRequest(std::span<const std::uint8_t> payload);
  void FastInput(std::span<const std::uint8_t>& bytes);
  void FastBlock();
  void StoreBlock();
  Bytes Nak() const;
  void Send(Bytes payload, bool leading_flag, const std::optional<Fault>& fault);
  std::string Control(std::string_view args);

  Host* host_ = nullptr;
  HdlcDecoder decoder_{[this](std::span<const std::uint8_t> p) { Frame(p); },
                       [](HdlcDecoder::Reject, std::span<const std::uint8_t>) {}};
  std::vector<std::pair<std::uint32_t, Bytes>> writes_;  // WRITE32s in order
  std::optional<std::string> open_;                      // key of the open image
  // A fast part being received: raw blocks, then the 7-byte write-flash packet.
  struct FastPart {
    std::uint32_t offset = 0, length = 0, blocks = 0, received_blocks = 0;
    Bytes pending;
    Bytes reset_frame;  // the transfer reset with which the host would start this part again
  };
  std::optional<FastPart> fast_;
  // A fast block that was answered and is not stored yet: it is stored on the device thread's
  // next turn, after the answer has gone out, or before any further input is taken.
  struct UnstoredBlock {
    std::string image;
    std::uint32_t at = 0;
    std::size_t keep = 0;
    Bytes bytes;
  };
  std::optional<UnstoredBlock> unstored_;
  Bytes spare_block_;  // the room of the last stored block, for the next one
  bool gone_ = false;  // unplugged by the command handled
};

}  // namespace sim
