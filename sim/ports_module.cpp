// What the host's port discovery asks of the firmware beyond the basics: the flash information
// and power-management answers its probe reads, and a reset that a helper program can ask for over
// the control socket.
#include "sim/protocol.h"

namespace sim {
namespace {

// The answers of a typical data card; a test changes them with "identity set".
constexpr std::string_view kDefaultFlashMcp = "4G+2G";
constexpr std::string_view kDefaultFlashId = "0xEC";
constexpr std::string_view kDefaultPmu = "PM8028 GMT";

class PortsModule final : public Protocol {
 public:
  std::string_view name() const override { return "ports"; }

  void Register(Registry& r, Host& host) override {
    host_ = &host;
    r.At("AT+FLASHINFO", [this](const AtCommand&) {
      return AtAnswer::Ok("\"MCP: " + Value("flash_mcp", kDefaultFlashMcp) +
                          "\"\r\nID : " + Value("flash_id", kDefaultFlashId) +
                          "\r\nPageSize : 2048\r\nBlockSize : 131072");
    });
    r.At("AT+PMU",
         [this](const AtCommand&) { return AtAnswer::Ok("+PMU: " + Value("pmu", kDefaultPmu)); });
    r.Control("reset", "reset: the device restarts in its normal mode (as its reset helper asks)",
              [this](std::string_view) {
                host_->Restart(Mode::normal, kLeaveMs, kBootNormalMs);
                return std::string("OK");
              });
  }

 private:
  std::string Value(std::string_view key, std::string_view fallback) const {
    const std::string v = host_->Identity(key);
    return v.empty() ? std::string(fallback) : v;
  }

  Host* host_ = nullptr;
};

}  // namespace

std::unique_ptr<Protocol> MakePortsModule() {
  return std::make_unique<PortsModule>();
}

}  // namespace sim
