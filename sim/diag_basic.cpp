// The DIAG commands of normal firmware that the program uses to identify and restart the device:
// extended build id, mode change (offline, reset) and the streaming reset and power-off.
#include <charconv>

#include "sim/protocol.h"

namespace sim {
namespace {

constexpr std::uint8_t kExtBuildId = 0x7C;
constexpr std::uint8_t kModeChange = 0x29;
constexpr std::uint8_t kStreamReset = 0x0B;
constexpr std::uint8_t kStreamResetAck = 0x0C;
constexpr std::uint8_t kStreamPowerOff = 0x11;
constexpr std::uint8_t kStreamPoweringDown = 0x12;
constexpr std::uint16_t kModeOffline = 1;
constexpr std::uint16_t kModeReset = 2;

void PutText(Bytes& out, const std::string& text) {
  out.insert(out.end(), text.begin(), text.end());
  out.push_back(0);
}

class DiagBasic final : public Protocol {
 public:
  std::string_view name() const override { return "diag-basic"; }

  void Register(Registry& r, Host& host) override {
    host_ = &host;
    r.Diag(kExtBuildId, [this](std::span<const std::uint8_t>) { return BuildId(); });
    r.Diag(kModeChange, [this](std::span<const std::uint8_t> req) { return ModeChange(req); });
    r.StreamingDiag(kStreamReset, [this](std::span<const std::uint8_t>) {
      host_->Restart(Mode::normal, kLeaveMs, kBootNormalMs);
      return Bytes{kStreamResetAck};
    });
    r.StreamingDiag(kStreamPowerOff, [this](std::span<const std::uint8_t>) {
      host_->Restart(Mode::normal, kLeaveMs, kBootNormalMs);
      return Bytes{kStreamPoweringDown};
    });
    r.Control("offline", "offline: 1 when the device was set offline since it started",
              [this](std::string_view) { return std::string(offline_ ? "OK 1" : "OK 0"); });
  }

  void OnArrive(Mode) override { offline_ = false; }

 private:
  // 7C, version 02, two reserved bytes, the 32-bit hardware version and the 32-bit model id (both
  // little-endian; the model id's low byte is the platform), then the build and model texts.
  Bytes BuildId() const {
    unsigned platform = 0;
    const std::string p = host_->Identity("platform");
    std::from_chars(p.data(), p.data() + p.size(), platform);
    Bytes out{kExtBuildId, 0x02, 0x00,
              0x00,        0x00, 0x00,
              0x00,        0x00, static_cast<std::uint8_t>(platform & 0xFF),
              0x00,        0x00, 0x00};
    PutText(out, host_->Identity("version"));
    PutText(out, host_->Identity("model"));
    return out;
  }

  // Answered with the request itself.
  Bytes ModeChange(std::span<const std::uint8_t> req) {
    if (req.size() < 3) return DiagBadCommand(req);
    const auto mode = static_cast<std::uint16_t>(req[1] | req[2] << 8);
    if (mode == kModeOffline) offline_ = true;
    if (mode == kModeReset) host_->Restart(Mode::normal, kLeaveMs, kBootNormalMs);
    return Bytes(req.begin(), req.begin() + 3);
  }

  Host* host_ = nullptr;
  bool offline_ = false;
};

}  // namespace

std::unique_ptr<Protocol> MakeDiagBasic() {
  return std::make_unique<DiagBasic>();
}

}  // namespace sim
