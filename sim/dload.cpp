/*
 * Plays the download side of a device on a serial line. Input hands incoming bytes either to the
 * raw fast transfer or to the HDLC decoder, whose frames reach Frame. Frame asks the host for a
 * planned fault, then passes the command to the loader, which collects memory writes until a go
 * command, or to the programmer started by it, which fills named images. Answers leave through
 * Send, which also applies faults to them. OnArrive has to come before the bytes of a new session,
 * since it sets up the decoder and drops the transfer in progress; images and the partition table
 * outlive it.
 */
#include "sim/dload.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <string_view>

#include "core/crc16.h"

namespace sim {
namespace {

// Normal mode.
constexpr std::uint8_t kDiagDownloadSwitch = 0x3A;

// The DMSS loader.
constexpr std::uint8_t kDmssGo = 0x05;
constexpr std::uint8_t kDmssNop = 0x06;
constexpr std::uint8_t kDmssParamRequest = 0x07;
constexpr std::uint8_t kDmssParamReply = 0x08;
constexpr std::uint8_t kDmssVersionRequest = 0x0C;
constexpr std::uint8_t kDmssVersionReply = 0x0D;
constexpr std::uint8_t kDmssWrite32 = 0x0F;
constexpr std::uint8_t kDmssAck = 0x02;
constexpr std::uint8_t kDmssNak = 0x03;
constexpr std::uint16_t kNakInvalidCommand = 0x0001;
constexpr std::uint16_t kNakBadAddress = 0x0002;
constexpr std::uint16_t kNakBadLength = 0x0003;

// The streaming protocol of the started programmer.
constexpr std::uint8_t kHello = 0x01;
constexpr std::uint8_t kHelloReply = 0x02;
constexpr std::uint8_t kStreamWrite = 0x07;
constexpr std::uint8_t kBlockWritten = 0x08;
constexpr std::uint8_t kReset = 0x0B;
constexpr std::uint8_t kResetAck = 0x0C;
constexpr std::uint8_t kError = 0x0D;
constexpr std::uint8_t kPowerOff = 0x11;
constexpr std::uint8_t kPoweringDown = 0x12;
constexpr std::uint8_t kClose = 0x15;
constexpr std::uint8_t kClosed = 0x16;
constexpr std::uint8_t kSecurityMode = 0x17;
constexpr std::uint8_t kSecurityModeReply = 0x18;
constexpr std::uint8_t kPartitionTable = 0x19;
constexpr std::uint8_t kPartitionTableReply = 0x1A;
constexpr std::uint8_t kOpenMulti = 0x1B;
constexpr std::uint8_t kOpenMultiReply = 0x1C;
constexpr std::uint8_t kOpenNamed = 0x0E;
constexpr std::uint8_t kFastRequest = 0x20;
constexpr std::uint8_t kFastReset = 0x24;
constexpr std::uint8_t kFastAccepted = 0x23;
constexpr std::uint8_t kFastFlashWritten = 0x22;
constexpr std::array<std::uint8_t, 7> kWriteFlash = {0x21, 0x00, 0x00, 0x00, 0x00, 0xA2, 0xA4};
// Raw blocks of the fast transfer are logged (and struck by faults) under this byte and the
// block's offset in the image, little-endian.
constexpr std::uint8_t kFastBlockLogByte = 0xFB;

constexpr std::string_view kHostMagic = "QCOM fast download protocol host";
constexpr std::string_view kTargetMagic = "QCOM fast download protocol targ";
// Counts the table alone, without the command byte and the override byte before it.
constexpr std::size_t kMaxPartitionTable = 512;

// Used for the loader's addresses; the programmer's fields go through LittleEndian32. Neither
// checks the size, so callers make sure of four bytes first. Each top byte is widened before the
// shift because 0x80 or more moved up by 24 does not fit a signed int.
std::uint32_t BigEndian32(std::span<const std::uint8_t> b) {
  return static_cast<std::uint32_t>(b[0]) << 24 | static_cast<std::uint32_t>(b[1]) << 16 |
         static_cast<std::uint32_t>(b[2]) << 8 | b[3];
}

std::uint32_t LittleEndian32(std::span<const std::uint8_t> b) {
  return static_cast<std::uint32_t>(b[3]) << 24 | static_cast<std::uint32_t>(b[2]) << 16 |
         static_cast<std::uint32_t>(b[1]) << 8 | b[0];
}

// Writes the lowest byte first: 0x400 in four bytes becomes 00 04 00 00.
void PutLittleEndian(Bytes& out, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// The reason goes out high byte first, so a bad length is 03 00 03.
Bytes DmssNak(std::uint16_t reason) {
  return {kDmssNak, static_cast<std::uint8_t>(reason >> 8), static_cast<std::uint8_t>(reason)};
}

// A refusal is the error byte, the code in four little-endian bytes and a text without a closing
// zero. Code 8 starts 0D 08 00 00 00.
Bytes StreamError(std::uint32_t code) {
  Bytes out{kError};
  PutLittleEndian(out, code, 4);
  const std::string_view text = "refused";
  out.insert(out.end(), text.begin(), text.end());
  return out;
}

std::string TypeKey(std::uint8_t type) {
  return HexText(std::span(&type, 1));
}

}  // namespace

// The handlers keep a pointer to this module, so it must live as long as they can be called. The
// switch handler reads switch_target when the command arrives, so a target set over the control
// channel counts from the next switch.
void DloadModule::Register(Registry& r, Host& host) {
  host_ = &host;
  r.Diag(kDiagDownloadSwitch, [this](std::span<const std::uint8_t>) {
    host_->Restart(switch_target, kDloadSwitchLeaveMs, kDloadSwitchBootMs);
    return Bytes{kDiagDownloadSwitch};
  });
  for (Mode m : {Mode::download, Mode::qdloader}) {
    r.Serial(m, [this](std::span<const std::uint8_t> bytes) { Input(bytes); });
  }
  r.Control("dload",
            "dload target download|qdloader | dload max-write N | dload preq-flag 0|1 | "
            "dload fast-block N | dload flash-ms N | dload state",
            [this](std::string_view args) { return Control(args); });
}

void DloadModule::OnArrive(Mode mode) {
  // A block that was already answered may still be waiting here; it goes into its image before the
  // transfer state is dropped.
  StoreBlock();
  gone_ = false;
  // A fresh decoder forgets half a frame left from the last session. Rejected frames are swallowed
  // without an answer, so the host sees silence.
  decoder_ = HdlcDecoder([this](std::span<const std::uint8_t> p) { Frame(p); },
                         [](HdlcDecoder::Reject, std::span<const std::uint8_t>) {});
  open_.reset();
  // After a return to normal mode the writes and the start address stay readable; only the next
  // arrival in a download mode clears them.
  fast_.reset();
  // Every arrival in download mode starts the loader afresh; its memory does not survive.
  if (mode == Mode::download || mode == Mode::qdloader) {
    writes_.clear();
    started_at.reset();
  }
}

// Replays the write log over a zeroed buffer, so a later write wins where two overlap and
// untouched bytes read as 0. Asking for 4 bytes at 0x102 after a 4-byte write at 0x100 copies that
// write's last two bytes and leaves two zeros.
Bytes DloadModule::Memory(std::uint32_t address, std::size_t size) const {
  Bytes out(size, 0);
  // Kept in 64 bits so that a range ending past the 32-bit limit does not wrap to a small number.
  const std::uint64_t end = std::uint64_t{address} + size;
  for (const auto& [at, bytes] : writes_) {
    const std::uint64_t from = std::max<std::uint64_t>(at, address);
    const std::uint64_t to = std::min<std::uint64_t>(std::uint64_t{at} + bytes.size(), end);
    for (std::uint64_t a = from; a < to; ++a) out[a - address] = bytes[a - at];
  }
  return out;
}

void DloadModule::Input(std::span<const std::uint8_t> bytes) {
  // Whatever the new bytes ask for, such as a close with its CRC check, must see the last block in
  // its image.
  StoreBlock();
  if (gone_) return;
  // FastInput shortens the span to what it did not use, and it may set gone_ on an unplug, so
  // gone_ is tested again before the decoder gets the rest.
  if (fast_) FastInput(bytes);
  if (!bytes.empty() && !gone_) decoder_.Feed(bytes);
}

// Takes the raw bytes of the fast part being received; what follows its write-flash packet is
// left in `bytes` for the frame decoder.
void DloadModule::FastInput(std::span<const std::uint8_t>& bytes) {
  // Each pass fills pending up to one whole unit, a block or the closing write-flash packet. An
  // incomplete unit stays in pending until the next call.
  while (fast_ && !bytes.empty()) {
    FastPart& part = *fast_;
    // A reset counts only where a block would begin and when its whole frame is in this input. The
    // bytes are not consumed: the decoder reads the same frame, and ProgrammerCommand answers it.
    if (part.pending.empty() && bytes.size() >= part.reset_frame.size() &&
        std::equal(part.reset_frame.begin(), part.reset_frame.end(), bytes.begin())) {
      fast_.reset();
      return;
    }
    const bool data = part.received_blocks < part.blocks;
    const std::size_t want = data ? fast_block : kWriteFlash.size();
    // Takes no more than the unit lacks. With blocks of 1024, 1000 bytes pending and 100 arriving,
    // 24 complete the block and 76 begin the next unit.
    const std::size_t take = std::min(want - part.pending.size(), bytes.size());
    part.pending.insert(part.pending.end(), bytes.begin(), bytes.begin() + take);
    bytes = bytes.subspan(take);
    if (part.pending.size() < want) return;
    if (data) {
      // This call may end the part and destroy what `part` refers to, so nothing after it touches
      // `part`; the loop condition looks at fast_ afresh.
      FastBlock();
      continue;
    }
    // Compared before fast_ is reset, because pending lives inside it. The part ends either way; a
    // packet that does not match is dropped without an answer.
    const bool flash = std::equal(part.pending.begin(), part.pending.end(), kWriteFlash.begin());
    fast_.reset();
    if (!flash) return;
    const auto fault = host_->Command(Channel::dload, HexText(std::span(kWriteFlash).first(5)));
    if (fault && fault->kind == FaultKind::no_reply) return;  // the write never finishes
    ++fast_parts;
    // With no fault planned, a slow fault is made up so that Send delays the answer by flash_ms. A
    // planned fault takes its place, so the two delays do not add up.
    Send({kFastFlashWritten, 0x00, 0x00}, true,
         fault ? fault
               : std::optional<Fault>(Fault{Channel::dload, FaultKind::slow, {}, 0, flash_ms, {}}));
  }
}

void DloadModule::FastBlock() {
  FastPart& part = *fast_;
  // The place in the image, not in the part. For a part at 0x10000 with blocks of 0x400, the
  // second block is at 0x10400 and its log key holds the bytes FB 00 04 01 00.
  const std::uint32_t at = part.offset + part.received_blocks * fast_block;
  std::array<std::uint8_t, 5> key{
      kFastBlockLogByte, static_cast<std::uint8_t>(at), static_cast<std::uint8_t>(at >> 8),
      static_cast<std::uint8_t>(at >> 16), static_cast<std::uint8_t>(at >> 24)};
  const auto fault = host_->Command(Channel::dload, HexText(key));
  if (fault && fault->kind == FaultKind::unplug) {
    gone_ = true;
    fast_.reset();
    host_->Disconnect();
    return;
  }
  if (fault && (fault->kind == FaultKind::no_reply || fault->kind == FaultKind::nak ||
                fault->kind == FaultKind::wrong_byte)) {
    // A refused block ends the part; the host starts it again with a transfer reset.
    fast_.reset();
    Send({kFastAccepted, 0x00, 0x00}, true, fault);
    return;
  }
  // Only the part's real bytes are kept from a padded last block. For a length of 2500 and blocks
  // of 1024, the third block starts at 2048 and keeps 452. The inner min stops the unsigned
  // subtraction from going below zero.
  const std::uint32_t in_part = part.received_blocks * fast_block;
  const std::size_t keep =
      std::min<std::size_t>(fast_block, part.length - std::min(part.length, in_part));
  // There is room for one waiting block, and a single input can carry several, so the previous one
  // must be stored before its place is taken.
  StoreBlock();
  // The answer goes out before the block is stored, so that storing it overlaps the host's work on
  // the next block instead of holding back this block's answer.
  unstored_ = UnstoredBlock{*open_, at, keep, std::move(part.pending)};
  // The buffer of the last stored block is used again, which saves an allocation for each block.
  // It still holds old bytes, hence the clear.
  part.pending = std::move(spare_block_);
  part.pending.clear();
  part.pending.reserve(fast_block);
  ++part.received_blocks;
  Send({kFastAccepted, 0x00, 0x00}, true, fault);
  // If the next input or block stores it sooner, this later call finds nothing waiting and does
  // nothing.
  host_->After(0, [this] { StoreBlock(); });
}

// Can be called at any time, as it does nothing when no block waits. The block carries its image's
// key, so it does not depend on which image is open now. Bytes beyond keep are padding and are
// left out.
void DloadModule::StoreBlock() {
  if (!unstored_) return;
  UnstoredBlock& b = *unstored_;
  images[b.image].data.Write(b.at, std::span(b.bytes).first(b.keep));
  spare_block_ = std::move(b.bytes);
  unstored_.reset();
}

// A part's request: offset, length and the whole file's CRC (little-endian). A part of length 0
// still takes one block.
Bytes DloadModule::FastRequest(std::span<const std::uint8_t> p) {
  // Eleven bytes are the command, two 32-bit fields and the CRC. Setting fast-block to 0 over the
  // control channel refuses fast transfers here, before the division below would use it.
  if (p.size() != 11 || !open_ || fast_block == 0) return StreamError(10);
  FastPart part;
  part.offset = LittleEndian32(p.subspan(1, 4));
  part.length = LittleEndian32(p.subspan(5, 4));
  // The sum is made in 64 bits, so a large offset cannot wrap round and pass the limit.
  if (std::uint64_t{part.offset} + part.length > kDloadMaxImage) return StreamError(8);
  // Rounds up: 2500 bytes in blocks of 1024 make 3. A length of 0 would make none, so the max
  // raises it to 1.
  part.blocks = std::max<std::uint32_t>(1, (part.length + fast_block - 1) / fast_block);
  // Kept with the image and compared when it is closed. Each part overwrites it, so the value of
  // the last request counts.
  images[*open_].announced_crc = static_cast<std::uint16_t>(p[9] | p[10] << 8);
  // A host that gives the part up sends this reset where the next block would begin.
  Bytes reset(p.begin(), p.end());
  // The reset equals the request except for its first byte. It is encoded once here because
  // FastInput compares it with raw bytes that have not been through the decoder.
  reset[0] = kFastReset;
  part.reset_frame = HdlcEncode(reset);
  part.pending.reserve(fast_block);
  // From the next input on, bytes are taken as block data, not as frames, until the part ends.
  fast_ = std::move(part);
  return {kFastAccepted, 0x00, 0x00};
}

void DloadModule::Frame(std::span<const std::uint8_t> payload) {
  if (gone_ || payload.empty()) return;
  // The log keeps the head of each command; a write's data would swamp it.
  const auto fault = host_->Command(
      Channel::dload, HexText(payload.first(std::min<std::size_t>(16, payload.size()))));
  // Silence, unplug and nak act before the command is carried out, so it changes nothing in the
  // loader or programmer. The other faults only spoil or delay the reply; the command has then
  // taken effect, and a host that repeats it repeats a finished command.
  if (fault && fault->kind == FaultKind::no_reply) return;
  if (fault && fault->kind == FaultKind::unplug) {
    gone_ = true;
    host_->Disconnect();
    return;
  }
  Bytes reply;
  bool leading_flag = true;
  if (fault && fault->kind == FaultKind::nak) {
    reply = Nak();
  } else if (programmer_running()) {
    ProgrammerCommand(payload, reply);
  } else {
    LoaderCommand(payload, reply, leading_flag);
  }
  Send(std::move(reply), leading_flag, fault);
}

// The refusal takes the form of whichever side is listening, since the two protocols share no
// error format.
Bytes DloadModule::Nak() const {
  return programmer_running() ? StreamError(1) : DmssNak(kNakInvalidCommand);
}

void DloadModule::Send(Bytes payload, bool leading_flag, const std::optional<Fault>& fault) {
  if (payload.empty()) return;
  // Changed before encoding, so the frame itself is well formed but carries the wrong answer: an
  // ACK of 02 goes out as 03, the loader's NAK.
  if (fault && fault->kind == FaultKind::wrong_byte) ++payload[0];
  Bytes wire;
  if (leading_flag) wire.push_back(kHdlcFlag);
  const Bytes frame = HdlcEncode(payload, fault && fault->kind == FaultKind::bad_crc);
  wire.insert(wire.end(), frame.begin(), frame.end());
  // The cut is taken from the end of the whole wire form, leading flag included.
  if (fault && fault->kind == FaultKind::short_reply) {
    wire.resize(wire.size() - ShortCut(*fault, wire.size()));
  }
  std::int64_t delay = 0;
  if (fault && fault->kind == FaultKind::slow) delay = fault->delay_ms;
  // Nine bytes go out as four at once and five after the fault's delay. A single byte cannot be
  // split and is sent whole.
  if (fault && fault->kind == FaultKind::split && wire.size() > 1) {
    const auto half = static_cast<std::ptrdiff_t>(wire.size() / 2);
    host_->SerialSend(Bytes(wire.begin(), wire.begin() + half), 0);
    host_->SerialSend(Bytes(wire.begin() + half, wire.end()), fault->delay_ms);
    return;
  }
  host_->SerialSend(std::move(wire), delay);
}

void DloadModule::LoaderCommand(std::span<const std::uint8_t> p, Bytes& reply, bool& leading_flag) {
  switch (p[0]) {
    case kDmssNop:
      reply = {kDmssAck};
      return;
    case kDmssParamRequest:
      // Protocol version 6, lowest version 2, the maximum write size, then model, flash size
      // and flash type bytes that the host does not judge.
      reply = {kDmssParamReply,
               0x06,
               0x02,
               static_cast<std::uint8_t>(max_write >> 8),
               static_cast<std::uint8_t>(max_write),
               0x01,
               0x00,
               0x00};
      // Of the loader's replies, only this one can go out without the leading flag; the preq-flag
      // control decides.
      leading_flag = preq_flag;
      return;
    case kDmssVersionRequest: {
      const std::string_view text = "SIMLOADER";
      reply = {kDmssVersionReply, 0x06, 0x02, static_cast<std::uint8_t>(text.size())};
      reply.insert(reply.end(), text.begin(), text.end());
      return;
    }
    case kDmssWrite32: {
      // Seven bytes are the command, the 32-bit address and the 16-bit length. The length is high
      // byte first, so 01 00 means 256.
      if (p.size() < 7) {
        reply = DmssNak(kNakBadLength);
        return;
      }
      const std::uint32_t address = BigEndian32(p.subspan(1, 4));
      const std::size_t length = static_cast<std::size_t>(p[5]) << 8 | p[6];
      const auto data = p.subspan(7);
      // The length field must match the data exactly and stay within the size announced in the
      // parameter reply. A refused write leaves no trace in the log.
      if (length != data.size() || length > max_write) {
        reply = DmssNak(kNakBadLength);
        return;
      }
      // Writes are appended and not merged: Memory relies on their order, and the go command on
      // the address where each began.
      writes_.emplace_back(address, Bytes(data.begin(), data.end()));
      reply = {kDmssAck};
      return;
    }
    case kDmssGo: {
      if (p.size() < 5) {
        reply = DmssNak(kNakBadLength);
        return;
      }
      const std::uint32_t address = BigEndian32(p.subspan(1, 4));
      // The address must be the exact start of some write. With one write at 0x1000, a go to
      // 0x1004 is refused even though that byte was loaded.
      const bool loaded = std::any_of(writes_.begin(), writes_.end(),
                                      [&](const auto& w) { return w.first == address; });
      if (!loaded) {
        reply = DmssNak(kNakBadAddress);
        return;
      }
      reply = {kDmssAck};
      started_at = address;  // the ACK above is the loader's last word
      return;
    }
    default:
      reply = DmssNak(kNakInvalidCommand);
      return;
  }
}

void DloadModule::ProgrammerCommand(std::span<const std::uint8_t> p, Bytes& reply) {
  switch (p[0]) {
    case kHello: {
      // Cut to the length of the expected text, so bytes after it are ignored. A shorter hello
      // fails, because the comparison takes both lengths into account; Frame has ruled out an
      // empty payload, so the subtraction cannot wrap.
      const auto magic = p.subspan(1, std::min<std::size_t>(kHostMagic.size(), p.size() - 1));
      if (!std::equal(magic.begin(), magic.end(), kHostMagic.begin(), kHostMagic.end())) {
        reply = StreamError(2);
        return;
      }
      reply = {kHelloReply};
      reply.insert(reply.end(), kTargetMagic.begin(), kTargetMagic.end());
      reply.push_back(0x03);                  // version
      reply.push_back(0x02);                  // compatible version
      PutLittleEndian(reply, 0x400, 4);       // largest block
      PutLittleEndian(reply, 0x00000000, 4);  // flash base
      const std::string_view flash = "SIMFLASH";
      reply.push_back(static_cast<std::uint8_t>(flash.size()));
      reply.insert(reply.end(), flash.begin(), flash.end());
      PutLittleEndian(reply, 1, 2);  // window size
      PutLittleEndian(reply, 0, 2);  // no sector list
      reply.push_back(0x01);         // feature bits
      return;
    }
    case kSecurityMode:
      reply = {kSecurityModeReply};
      return;
    case kPartitionTable:
      reply = PartitionTable(p);
      return;
    case kOpenMulti:
      reply = OpenImage(p);
      return;
    case kStreamWrite:
      reply = StreamWrite(p);
      return;
    case kClose: {
      if (!open_) {
        reply = StreamError(3);
        return;
      }
      Image& image = images[*open_];
      // Only a fast transfer announces a CRC, so images filled by stream writes alone close
      // without this check. On a mismatch the image stays open, and the host can send data again
      // and close once more.
      if (image.announced_crc && image.data.Crc16() != *image.announced_crc) {
        reply = StreamError(9);
        return;
      }
      image.closed = true;
      open_.reset();
      reply = {kClosed};
      return;
    }
    case kFastRequest:
      reply = FastRequest(p);
      return;
    case kFastReset:
      // The part has usually ended in FastInput already; a reset sent with no part running gets
      // the same answer. FF FF sets it apart from the 00 00 of an accepted request or block.
      fast_.reset();
      reply = {kFastAccepted, 0xFF, 0xFF};
      return;
    case kReset:
      // Set for a reset but not for a power-off, which is otherwise handled alike: both bring the
      // device back in normal mode.
      reset_requested = true;
      host_->Restart(Mode::normal, kLeaveMs, kBootNormalMs);
      reply = {kResetAck};
      return;
    case kPowerOff:
      host_->Restart(Mode::normal, kLeaveMs, kBootNormalMs);
      reply = {kPoweringDown};
      return;
    default:
      reply = StreamError(1);
      return;
  }
}

// An existing table is replaced only when the host says to override it; the same table again
// needs no override.
Bytes DloadModule::PartitionTable(std::span<const std::uint8_t> p) {
  // The least is the command, the override byte and one byte of table; an empty table is refused
  // with the same status as one that is too long.
  if (p.size() < 3 || p.size() - 2 > kMaxPartitionTable) return {kPartitionTableReply, 0x03};
  const bool override_existing = p[1] != 0;
  const Bytes table(p.begin() + 2, p.end());
  if (!partition_table.empty() && partition_table != table && !override_existing) {
    return {kPartitionTableReply, 0x01};
  }
  partition_table = table;
  // Counts each accepted command, also when the table sent is the one already held.
  ++partition_table_writes;
  return {kPartitionTableReply, 0x00};
}

Bytes DloadModule::OpenImage(std::span<const std::uint8_t> p) {
  // An open while another image is open starts over: the host sends it again when it lost the
  // reply to the first.
  if (p.size() < 2) return StreamError(4);
  const std::uint8_t type = p[1];
  std::string key = TypeKey(type);
  if (type == kOpenNamed) {
    // The partition name up to its zero; when a CRC and a flag follow, the CRC must be that of
    // the command's bytes up to the zero.
    const auto rest = p.subspan(2);
    const auto zero = std::find(rest.begin(), rest.end(), std::uint8_t{0});
    // A name without its closing zero and an empty name are both refused.
    if (zero == rest.end() || zero == rest.begin()) return StreamError(5);
    const auto name_end = static_cast<std::size_t>(zero - rest.begin());
    const auto after = rest.subspan(name_end + 1);
    if (!after.empty()) {
      // For the name "abc" name_end is 3, so the CRC covers six bytes: command, type, three
      // letters and the zero. The three bytes after them must be the CRC's low byte, its high byte
      // and the flag.
      const std::uint16_t crc = corvane::Crc16(p.first(2 + name_end + 1));
      if (after.size() != 3 || after[0] != (crc & 0xFF) || after[1] != (crc >> 8) ||
          after[2] != kHdlcFlag) {
        return StreamError(6);
      }
    }
    // The name becomes part of the key, so partitions opened with the same type byte are kept as
    // separate images.
    key += ":" + std::string(rest.begin(), zero);
  }
  Image& image = images[key];
  // Starts the image over: earlier data, the closed mark and an announced CRC are gone, and the
  // bytes after the type are kept with it.
  image = Image{Bytes(p.begin() + 2, p.end()), {}, false, std::nullopt};
  open_ = key;
  return {kOpenMultiReply, 0x00};
}

Bytes DloadModule::StreamWrite(std::span<const std::uint8_t> p) {
  // The command and offset take five bytes; a write with no data after them is accepted. An image
  // must be open to receive it.
  if (p.size() < 5 || !open_) return StreamError(7);
  const std::uint32_t offset = LittleEndian32(p.subspan(1, 4));
  const auto data = p.subspan(5);
  if (std::uint64_t{offset} + data.size() > kDloadMaxImage) return StreamError(8);
  images[*open_].data.Write(offset, data);
  Bytes reply{kBlockWritten};
  // The offset is sent back, so the host can tell which write was answered.
  PutLittleEndian(reply, offset, 4);
  return reply;
}

std::string DloadModule::Control(std::string_view args) {
  // Without a space the whole text is the verb and the value is empty, which the settings below
  // refuse.
  const auto space = args.find(' ');
  const std::string_view verb = args.substr(0, space);
  const std::string_view value = space == std::string_view::npos ? "" : args.substr(space + 1);
  if (verb == "target") {
    const auto m = ParseMode(value);
    if (!m || (*m != Mode::download && *m != Mode::qdloader)) return "ERROR download|qdloader";
    switch_target = *m;
    return "OK";
  }
  if (verb == "max-write" || verb == "preq-flag" || verb == "fast-block" || verb == "flash-ms") {
    unsigned v = 0;
    const auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), v);
    // The number must fill the value and fit 16 bits: "12x", "-1" and "70000" are errors and
    // change no setting. The limit also keeps the cast to max_write from losing bits.
    if (ec != std::errc() || ptr != value.data() + value.size() || v > 0xFFFF) {
      return "ERROR bad number";
    }
    if (verb == "max-write") max_write = static_cast<std::uint16_t>(v);
    if (verb == "preq-flag") preq_flag = v != 0;
    if (verb == "fast-block") fast_block = v;
    if (verb == "flash-ms") flash_ms = v;
    return "OK";
  }
  if (verb == "state") {
    std::string out = programmer_running() ? "OK programmer" : "OK loader";
    // Each image adds a tab, its key and its size, and " closed" once a close has succeeded.
    for (const auto& [key, image] : images) {
      out += "\t" + key + " " + std::to_string(image.data.size()) + (image.closed ? " closed" : "");
    }
    return out;
  }
  return "ERROR unknown dload command";
}

std::unique_ptr<Protocol> MakeDload() {
  return std::make_unique<DloadModule>();
}

}  // namespace sim
