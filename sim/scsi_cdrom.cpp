// The storage composition's virtual CD-ROM as the host reaches it through its SCSI generic node:
// commands without a data phase only. The eject (START STOP UNIT with LoEj set and Start clear)
// switches the device to its full composition, as the AT switch does.
#include <deque>

#include "sim/protocol.h"

namespace sim {
namespace {

constexpr std::uint8_t kTestUnitReady = 0x00;
constexpr std::uint8_t kStartStopUnit = 0x1B;
constexpr std::size_t kGroup0CdbSize = 6;
constexpr std::uint8_t kStart = 0x01;           // byte 4 of START STOP UNIT
constexpr std::uint8_t kLoadEject = 0x02;       // byte 4
constexpr std::uint8_t kPowerCondition = 0xF0;  // byte 4: when set, Start and LoEj are ignored
constexpr std::size_t kMaxReceived = 1000;

class ScsiCdrom final : public Protocol {
 public:
  std::string_view name() const override { return "scsi-cdrom"; }

  void Register(Registry& r, Host& host) override {
    host_ = &host;
    r.Scsi([this](std::span<const std::uint8_t> cdb) { return Command(cdb); });
    r.Control("scsi", "scsi: the commands the CD-ROM received, in hex", [this](std::string_view) {
      std::string out = "OK";
      for (const auto& c : received_) out += "\t" + c;
      return out;
    });
  }

 private:
  std::uint8_t Command(std::span<const std::uint8_t> cdb) {
    if (received_.size() >= kMaxReceived) received_.pop_front();
    received_.push_back(HexText(cdb));
    // Only six-byte commands are known here; anything else is an illegal request.
    if (cdb.size() != kGroup0CdbSize) return kScsiCheckCondition;
    switch (cdb[0]) {
      case kTestUnitReady:
        return kScsiGood;
      case kStartStopUnit:
        if ((cdb[4] & (kPowerCondition | kLoadEject | kStart)) == kLoadEject) {
          SwitchStorageToNormal(*host_);
        }
        return kScsiGood;
      default:
        return kScsiCheckCondition;
    }
  }

  Host* host_ = nullptr;
  std::deque<std::string> received_;
};

}  // namespace

std::unique_ptr<Protocol> MakeScsiCdrom() {
  return std::make_unique<ScsiCdrom>();
}

}  // namespace sim
