// The vendor's identity AT commands: serial number, IMEIs, ESN, MEID, Bluetooth address, sales
// records (AT+QBRSN), Wi-Fi calibration, test information, the UIT verdicts, CLLEN, the PLMN value,
// the manufacturer text and the SIM lock. A firmware write puts the factory values back.
#include <map>
#include <string>

#include "sim/protocol.h"

namespace sim {
namespace {

// AT+QBRSN item numbers and the identity keys they read and write.
const std::map<std::string, std::string>& QbrsnKeys() {
  static const std::map<std::string, std::string> keys = {
      {"5", "sn"},   {"6", "imei_1"},     {"7", "imei"},        {"8", "esn"},
      {"9", "meid"}, {"10", "bluetooth"}, {"11", "salescount"}, {"12", "salesinfo"},
  };
  return keys;
}

// The calibrated device's values where the core has none of its own.
const std::map<std::string, std::string>& ShippedValues() {
  static const std::map<std::string, std::string> values = {
      {"bluetooth", "00:1A:7D:DA:71:13"},
      {"salescount", "3"},
      {"salesinfo", "SOLD 2026-03-14 STORE 0412"},
      {"wifical", "WIFICAL 0A1B2C3D4E5F"},
      {"testinfo", "CAL:PASS,FT:PASS,BT:PASS"},
      {"uit87", "PASS"},
      {"uit89", "PASS"},
      {"cllen", "1"},
      {"rvreq", "46001"},
      {"gmi", "Quillbrook"},
      {"simlock", ""},
  };
  return values;
}

// What a rewritten device answers: no serial number, a zero IMEI, nothing calibrated.
const std::map<std::string, std::string>& FactoryValues() {
  static const std::map<std::string, std::string> values = {
      {"sn", "0000000000"},  {"imei", "000000000000000"},
      {"imei_1", ""},        {"esn", ""},
      {"meid", ""},          {"bluetooth", ""},
      {"salescount", "0"},   {"salesinfo", ""},
      {"wifical", ""},       {"testinfo", ""},
      {"uit87", ""},         {"uit89", ""},
      {"cllen", "0"},        {"rvreq", ""},
      {"gmi", "Quillbrook"}, {"simlock", ""},
  };
  return values;
}

// A value written between double quotes; nullopt when the quotes are missing.
std::optional<std::string> Unquote(std::string_view v) {
  if (v.size() < 2 || v.front() != '"' || v.back() != '"') return std::nullopt;
  v = v.substr(1, v.size() - 2);
  if (v.find('"') != std::string_view::npos) return std::nullopt;
  return std::string(v);
}

class Identity final : public Protocol {
 public:
  std::string_view name() const override { return "identity"; }

  void Register(Registry& r, Host& host) override {
    host_ = &host;
    for (const auto& [key, value] : ShippedValues()) {
      if (host.Identity(key).empty()) host.SetIdentity(key, value);
    }
    r.At("AT+QBRSN", [this](const AtCommand& c) { return Qbrsn(c.args); });
    Quoted(r, "AT+WIFICAL", "wifical");
    Quoted(r, "AT+TESTINF2", "testinfo", "=?");
    Bare(r, "AT+CUIT87", "uit87");
    Bare(r, "AT+CUIT89", "uit89");
    Bare(r, "AT+CLLEN", "cllen");
    Bare(r, "AT+RVREQ", "rvreq");
    r.At("AT+GMI", [this](const AtCommand& c) {
      if (c.args.empty()) return Answer("+GMI:", "gmi");
      return Store("gmi", c.args.starts_with("=") ? Unquote(c.args.substr(1)) : std::nullopt);
    });
    r.At("AT+NWLSET", [this](const AtCommand& c) {
      if (!c.args.starts_with("=") || c.args.size() < 2) return AtAnswer::Error();
      host_->SetIdentity("simlock", c.args.substr(1));
      return AtAnswer::Ok();
    });
  }

  void OnFirmwareWritten(std::string_view) override {
    for (const auto& [key, value] : FactoryValues()) host_->SetIdentity(key, value);
  }

 private:
  // An empty value reads as ERROR: the device has none.
  AtAnswer Answer(const std::string& tag, const std::string& key) const {
    const std::string v = host_->Identity(key);
    if (v.empty()) return AtAnswer::Error();
    return AtAnswer::Ok(tag + v);
  }

  AtAnswer Store(const std::string& key, std::optional<std::string> value) {
    if (!value) return AtAnswer::Error();
    host_->SetIdentity(key, *value);
    return AtAnswer::Ok();
  }

  // "=0,<n>" reads item n; "=1,<n>,\"value\"" writes it.
  AtAnswer Qbrsn(const std::string& args) {
    if (args.starts_with("=0,")) {
      const auto it = QbrsnKeys().find(args.substr(3));
      return it == QbrsnKeys().end() ? AtAnswer::Error() : Answer("+QBRSN:", it->second);
    }
    if (args.starts_with("=1,")) {
      const auto comma = args.find(',', 3);
      if (comma == std::string::npos) return AtAnswer::Error();
      const auto it = QbrsnKeys().find(args.substr(3, comma - 3));
      if (it == QbrsnKeys().end()) return AtAnswer::Error();
      return Store(it->second, Unquote(std::string_view(args).substr(comma + 1)));
    }
    return AtAnswer::Error();
  }

  // "<name>?" (or `query`) reads, "<name>=\"value\"" writes.
  void Quoted(Registry& r, const std::string& name, const std::string& key,
              const std::string& query = "?") {
    const std::string tag = "+" + name.substr(3) + ":";
    r.At(name, [this, key, query, tag](const AtCommand& c) {
      if (c.args == query) return Answer(tag, key);
      if (!c.args.starts_with("=")) return AtAnswer::Error();
      return Store(key, Unquote(std::string_view(c.args).substr(1)));
    });
  }

  // "<name>?" reads, "<name>=value" writes the value as it stands.
  void Bare(Registry& r, const std::string& name, const std::string& key) {
    const std::string tag = "+" + name.substr(3) + ":";
    r.At(name, [this, key, tag](const AtCommand& c) {
      if (c.args == "?") return Answer(tag, key);
      if (!c.args.starts_with("=") || c.args.size() < 2) return AtAnswer::Error();
      return Store(key, c.args.substr(1));
    });
  }

  Host* host_ = nullptr;
};

}  // namespace

std::unique_ptr<Protocol> MakeIdentity() {
  return std::make_unique<Identity>();
}

}  // namespace sim
