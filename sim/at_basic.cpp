// The AT commands every firmware answers: identification, version, GPIO project, phone function,
// the disk-mode switch and the reboot shell command.
#include <charconv>

#include "sim/protocol.h"

namespace sim {
namespace {

// The handlers capture this, so the object must live as long as the registry may call them.
// Register sets the host pointer they read.
class AtBasic final : public Protocol {
 public:
  std::string_view name() const override { return "at-basic"; }

  void Register(Registry& r, Host& host) override {
    host_ = &host;
    r.At("AT", [](const AtCommand&) { return AtAnswer::Ok(); });
    r.At("ATI", [this](const AtCommand&) { return Identification(); });
    r.At("AT+CGMR", [this](const AtCommand&) { return AtAnswer::Ok(host_->Identity("version")); });
    r.At("AT+GPIOPRJT", [this](const AtCommand& c) {
      if (c.args != "?") return AtAnswer::Error();
      return AtAnswer::Ok("+GPIOPRJT: " + host_->Identity("gpio"));
    });
    r.At("AT+CFUN", [this](const AtCommand& c) { return Cfun(c.args); });
    r.At("AT+DISK", [this](const AtCommand& c) { return Disk(c.args); });
    r.At("AT+SYSSHELL", [this](const AtCommand& c) { return SysShell(c.args); });
    r.Control("cfun", "cfun: the phone function level last set",
              [this](std::string_view) { return "OK " + std::to_string(cfun_); });
  }

  // Each arrival on the bus puts the level back to 1, so a level set with AT+CFUN does not outlast
  // a restart.
  void OnArrive(Mode) override { cfun_ = 1; }

 private:
  AtAnswer Identification() const {
    return AtAnswer::Ok("Manufacturer: " + host_->Identity("manufacturer") + "\r\nModel: " +
                        host_->Identity("model") + "\r\nRevision: " + host_->Identity("revision") +
                        "\r\nIMEI: " + host_->Identity("imei") + "\r\n+GCAP: +CGSM,+DS,+ES");
  }

  AtAnswer Cfun(std::string_view args) {
    if (args == "?") return AtAnswer::Ok("+CFUN: " + std::to_string(cfun_));
    if (!args.starts_with("=") || args.size() < 2) return AtAnswer::Error();
    int level = 0;
    // The number begins after the '=' and must use up the rest: "=5" gives 5, while "=1,1" stops
    // at the comma and is an error, as is 128. The stored level changes only once every check has
    // passed.
    const auto [p, ec] = std::from_chars(args.data() + 1, args.data() + args.size(), level);
    if (ec != std::errc() || p != args.data() + args.size() || level < 0 || level > 127) {
      return AtAnswer::Error();
    }
    cfun_ = level;
    return AtAnswer::Ok();
  }

  AtAnswer Disk(std::string_view args) {
    // The arguments keep their '=' and quotes and are not upper-cased, so this compares the exact
    // text.
    if (args != "=8,\"D1\"" && args != "=8,\"D2\"") return AtAnswer::Error();
    SwitchStorageToNormal(*host_);
    return AtAnswer::Ok();
  }

  // The device restarts at once and never answers a reboot.
  AtAnswer SysShell(std::string_view args) {
    if (args == "\"sys_reboot bootloader\"") {
      // Restart only sets a timer. With None, the port sends at most the echo of the command
      // before the device leaves.
      host_->Restart(Mode::bootloader, kLeaveMs, kBootBootloaderMs);
      return AtAnswer::None();
    }
    if (args == "\"sys_reboot\"") {
      host_->Restart(Mode::normal, kLeaveMs, kBootNormalMs);
      return AtAnswer::None();
    }
    // Other shell commands are not run, just acknowledged.
    return AtAnswer::Ok();
  }

  Host* host_ = nullptr;
  int cfun_ = 1;
};

}  // namespace

std::unique_ptr<Protocol> MakeAtBasic() {
  return std::make_unique<AtBasic>();
}

}  // namespace sim
