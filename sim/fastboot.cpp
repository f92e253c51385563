/*
 * Runs the bootloader's side of a fastboot session as a small state machine. Message hands a
 * transfer to Data while an announced download is incomplete, and otherwise to Run as a command.
 * Download sets the expected size, Data fills the buffer up to it, and Flash or FlashPart records
 * the buffer's size and hash and then drops it, so each of these writes needs a download of its
 * own. A fault on a command changes whether the command runs or how Reply sends the answer.
 */
#include "sim/fastboot.h"

#include <cstdio>

namespace sim {
namespace {

// Parts of "qdsp" and "cdrom" images and of a split system image, as the host cuts them.
constexpr std::uint64_t kPart4k = 10895360;
constexpr std::uint64_t kPartSystem = 67108800;
constexpr std::int64_t kSplitGapMs = 300;

std::string Okay() {
  return "OKAY";
}
std::string FailText(std::string_view why) {
  return "FAIL" + std::string(why);
}

}  // namespace

void Fastboot::Register(Registry& r, Host& host) {
  host_ = &host;
  r.Usb(Mode::bootloader, UsbHandler{[this] { DropDownload(); },
                                     [this](std::span<const std::uint8_t> m) { Message(m); }});
  r.Control("partitions", "partitions: name size sha256 of every partition written",
            [this](std::string_view) {
              std::string out = "OK";
              for (const auto& p : Partitions()) {
                out += "\t" + p.name + " " + std::to_string(p.size) + " " + p.sha256;
              }
              return out;
            });
}

void Fastboot::OnArrive(Mode) {
  DropDownload();
}

std::vector<PartitionRecord> Fastboot::Partitions() const {
  std::vector<PartitionRecord> out;
  for (const auto& [name, p] : partitions_) out.push_back({name, p.size, p.sha.Hex()});
  return out;
}

void Fastboot::DropDownload() {
  receiving_ = false;
  have_data_ = false;
  expected_ = 0;
  data_.clear();
  // Clearing alone would keep the capacity, which can reach kMaxDownload; this asks for the memory
  // back.
  data_.shrink_to_fit();
}

void Fastboot::Message(std::span<const std::uint8_t> message) {
  if (receiving_) {
    Data(message);
    return;
  }
  if (message.empty()) return;  // the empty transfer of a zero-length image
  Run(std::string(message.begin(), message.end()));
}

void Fastboot::Data(std::span<const std::uint8_t> message) {
  // The buffer does not grow past expected_, so the difference cannot wrap. With 10 bytes
  // announced and 8 held, 3 more are refused; the download is dropped and the next message is read
  // as a command.
  if (message.size() > expected_ - data_.size()) {
    DropDownload();
    Reply(FailText("data beyond the announced size"), std::nullopt);
    return;
  }
  data_.insert(data_.end(), message.begin(), message.end());
  if (data_.size() == expected_) {
    receiving_ = false;
    have_data_ = true;
    Reply(Okay(), data_fault_);
  }
}

void Fastboot::Reply(const std::string& text, const std::optional<Fault>& fault) {
  std::int64_t delay = 0;
  if (fault && fault->kind == FaultKind::slow) delay = fault->delay_ms;
  // "OKAY" goes out as "OK" and, after the gap, "AY".
  if (fault && fault->kind == FaultKind::split && text.size() > 1) {
    const std::size_t half = text.size() / 2;
    host_->UsbSend(Bytes(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(half)));
    host_->UsbSend(Bytes(text.begin() + static_cast<std::ptrdiff_t>(half), text.end()),
                   fault->delay_ms > 0 ? fault->delay_ms : kSplitGapMs);
    return;
  }
  host_->UsbSend(Bytes(text.begin(), text.end()), delay);
}

void Fastboot::Run(const std::string& command) {
  const auto fault = host_->Command(Channel::fastboot, command);
  data_fault_.reset();
  if (fault) {
    // The kinds no_reply, unplug and fail end here, before the command has any effect. With info
    // one line goes out ahead and the command still runs; slow and split are applied by Reply.
    switch (fault->kind) {
      case FaultKind::no_reply:
        return;
      case FaultKind::unplug:
        host_->Disconnect();
        return;
      case FaultKind::fail:
        Reply(FailText(fault->text.empty() ? "injected failure" : fault->text), std::nullopt);
        return;
      case FaultKind::info: {
        const std::string info = "INFO" + fault->text;
        host_->UsbSend(Bytes(info.begin(), info.end()));
        break;
      }
      default:
        break;
    }
  }
  std::string reply;
  if (command.starts_with("download:")) {
    reply = Download(std::string_view(command).substr(9));
    if (receiving_) data_fault_ = fault;
    Reply(reply, fault);
    // A zero-length image has no data to wait for, so the download is completed at once. This
    // comes after Reply because the OKAY has to follow the DATA answer.
    if (receiving_ && expected_ == 0) Data({});
    return;
  }
  if (command.starts_with("flash:")) {
    reply = Flash(command.substr(6));
  } else if (command.starts_with("erase:")) {
    reply = Erase(command.substr(6));
  } else if (command.starts_with("mutilflash4k:")) {
    reply = FlashPart(std::string_view(command).substr(13), kPart4k);
  } else if (command.starts_with("mutilflash:")) {
    reply = FlashPart(std::string_view(command).substr(11), kPartSystem);
  } else if (command == "reboot") {
    reply = Okay();
    host_->Restart(Mode::normal, kLeaveMs, kBootNormalMs);
  } else {
    reply = FailText("unknown command");
  }
  Reply(reply, fault);
}

// "00000400" announces 1024 bytes and is answered with "DATA00000400". An image already downloaded
// is dropped even when the new size is refused. Eight digits fit in 32 bits, so the shifts lose
// nothing.
std::string Fastboot::Download(std::string_view digits) {
  DropDownload();
  if (digits.size() != 8) return FailText("download size must be 8 hex digits");
  std::uint64_t size = 0;
  for (char c : digits) {
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else
      return FailText("download size must be 8 lower-case hex digits");
    size = size << 4 | static_cast<std::uint64_t>(d);
  }
  if (size > kMaxDownload) return FailText("data too large");
  expected_ = size;
  receiving_ = true;
  data_.reserve(size);
  char text[16];
  std::snprintf(text, sizeof text, "DATA%08llx", static_cast<unsigned long long>(size));
  return text;
}

std::string Fastboot::Flash(const std::string& name) {
  if (name.empty()) return FailText("no partition");
  if (!have_data_) return FailText("no image downloaded");
  // The fresh record has part_size 0, so FlashPart refuses a later part of this partition until
  // part 0 starts the image again.
  Partition p;
  p.size = data_.size();
  p.sha.Update(data_);
  partitions_[name] = std::move(p);
  DropDownload();
  host_->FirmwareWritten(name);
  return Okay();
}

std::string Fastboot::Erase(const std::string& name) {
  if (name.empty()) return FailText("no partition");
  partitions_[name] = Partition{};
  host_->FirmwareWritten(name);
  return Okay();
}

// "<digit>:<partition>": part k lands at k x part size. Parts come in order, every part but the
// last full, as the host cuts an image; anything else would leave a hole in the image.
std::string Fastboot::FlashPart(std::string_view spec, std::uint64_t part_size) {
  // The part number is a single digit, so an image has at most ten parts.
  if (spec.size() < 3 || spec[0] < '0' || spec[0] > '9' || spec[1] != ':') {
    return FailText("bad part command");
  }
  const int k = spec[0] - '0';
  const std::string name(spec.substr(2));
  if (!have_data_) return FailText("no image downloaded");
  if (data_.size() > part_size) return FailText("part too large");
  if (k == 0) {
    Partition fresh;
    fresh.part_size = part_size;
    partitions_[name] = std::move(fresh);
  } else {
    // The size test is what makes the earlier parts full ones: with parts of 10895360 bytes, part
    // 2 needs 21790720 bytes so far, and a short part 1 fails that. The part_size test keeps the
    // two part commands from mixing in one image. On refusal the download stays in the buffer.
    const auto it = partitions_.find(name);
    if (it == partitions_.end() || it->second.part_size != part_size || it->second.next_part != k ||
        it->second.size != static_cast<std::uint64_t>(k) * part_size) {
      return FailText("part out of order");
    }
  }
  Partition& p = partitions_[name];
  // The hash runs on across the parts, so after the last one it is that of the whole image.
  p.sha.Update(data_);
  p.size += data_.size();
  p.next_part = k + 1;
  DropDownload();
  host_->FirmwareWritten(name);
  return Okay();
}

}  // namespace sim

namespace sim {
std::unique_ptr<Protocol> MakeFastboot() {
  return std::make_unique<Fastboot>();
}
}  // namespace sim
