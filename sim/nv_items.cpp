#include "sim/nv_items.h"

namespace sim {
namespace {

constexpr std::uint8_t kNvRead = 0x26;
constexpr std::uint8_t kNvWrite = 0x27;
constexpr std::uint8_t kFtmSubsystem = 0x0B;
constexpr std::uint16_t kFtmRfSubcommand = 0x0024;
constexpr std::uint16_t kFtmRfNvRead = 0x025C;
constexpr std::uint16_t kFtmRfNvWrite = 0x025D;
constexpr std::size_t kFtmHeader = 10;  // echoed request header

std::uint16_t Le16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}
void PutLe16(Bytes& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v & 0xFF));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

// A small mix so that every item's data differs from every other's and from its factory data.
std::uint8_t Mix(std::uint32_t item, std::uint32_t i, std::uint32_t salt) {
  std::uint32_t x = item * 2654435761u ^ (i + 1) * 40503u ^ salt;
  x ^= x >> 13;
  x *= 0x5bd1e995u;
  x ^= x >> 15;
  return static_cast<std::uint8_t>(x);
}

}  // namespace

NvData NvItems::CalibratedNv(std::uint16_t item) {
  NvData d{};
  for (std::size_t i = 0; i < d.size(); ++i) d[i] = Mix(item, static_cast<std::uint32_t>(i), 0);
  return d;
}

NvData NvItems::FactoryNv(std::uint16_t) {
  return NvData{};
}

Bytes NvItems::CalibratedRfNv(std::uint16_t item) {
  Bytes d(8 + item % 97);
  for (std::size_t i = 0; i < d.size(); ++i) d[i] = Mix(item, static_cast<std::uint32_t>(i), 7);
  return d;
}

Bytes NvItems::FactoryRfNv(std::uint16_t item) {
  return Bytes(8 + item % 97, 0x00);
}

void NvItems::Register(Registry& r, Host& host) {
  host_ = &host;
  r.Diag(kNvRead, [this](std::span<const std::uint8_t> req) { return NvRead(req); });
  r.Diag(kNvWrite, [this](std::span<const std::uint8_t> req) { return NvWrite(req); });
  r.DiagSubsystem(kFtmSubsystem, kFtmRfSubcommand,
                  [this](std::span<const std::uint8_t> req) { return Ftm(req); });
  // What a firmware rewrite does to the device's own data, without the rewrite itself.
  r.Control("rewrite", "rewrite <partition>: as if the partition had been written",
            [this](std::string_view partition) {
              host_->FirmwareWritten(partition.empty() ? "modem" : partition);
              return std::string("OK");
            });
}

// A rewrite replaces the image that holds the NV items: calibration and everything the host
// wrote are gone.
void NvItems::OnFirmwareWritten(std::string_view) {
  wiped_ = true;
  nv_.clear();
  rf_.clear();
}

NvData NvItems::Nv(std::uint16_t item) const {
  if (const auto it = nv_.find(item); it != nv_.end()) return it->second;
  return wiped_ ? FactoryNv(item) : CalibratedNv(item);
}

Bytes NvItems::RfNv(std::uint16_t item) const {
  if (const auto it = rf_.find(item); it != rf_.end()) return it->second;
  return wiped_ ? FactoryRfNv(item) : CalibratedRfNv(item);
}

std::uint16_t NvItems::NvStatus(std::uint16_t item) const {
  const auto it = nv_status_.find(item);
  return it == nv_status_.end() ? 0 : it->second;
}

bool NvItems::Take(std::map<std::uint16_t, int>& counts, std::uint16_t item) {
  const auto it = counts.find(item);
  if (it == counts.end() || it->second <= 0) return false;
  --it->second;
  return true;
}

// 26, item, 128 data bytes, status. An item that is not there answers zeros and its status.
Bytes NvItems::NvRead(std::span<const std::uint8_t> req) {
  if (req.size() != 1 + 2 + kNvItemSize + 2) return DiagBadCommand(req);
  ++nv_reads_;
  const std::uint16_t item = Le16(req, 1);
  if (Take(stale_, item) && !last_read_reply_.empty()) return last_read_reply_;
  const std::uint16_t status = NvStatus(item);
  Bytes out{kNvRead};
  PutLe16(out, item);
  const NvData d = status == 0 ? Nv(item) : NvData{};
  out.insert(out.end(), d.begin(), d.end());
  PutLe16(out, status);
  last_read_reply_ = out;
  if (Take(short_, item)) out.pop_back();
  return out;
}

// 27, item, 128 data bytes, status: stored unless the item's status refuses it.
Bytes NvItems::NvWrite(std::span<const std::uint8_t> req) {
  if (req.size() != 1 + 2 + kNvItemSize + 2) return DiagBadCommand(req);
  ++nv_writes_;
  const std::uint16_t item = Le16(req, 1);
  const std::uint16_t status = NvStatus(item);
  if (status == 0) {
    NvData d{};
    std::copy(req.begin() + 3, req.begin() + 3 + kNvItemSize, d.begin());
    nv_[item] = d;
  }
  Bytes out(req.begin(), req.begin() + 3 + kNvItemSize);
  PutLe16(out, status);
  return out;
}

// Factory-test RF NV: the request header (10 bytes) is echoed, then the error code and the item;
// a read adds the data length and the data.
Bytes NvItems::Ftm(std::span<const std::uint8_t> req) {
  if (req.size() < kFtmHeader + 2) return DiagBadCommand(req);
  const std::uint16_t command = Le16(req, 4);
  const std::uint16_t item = Le16(req, kFtmHeader);
  const auto err_it = rf_error_.find(item);
  const std::uint16_t error = err_it == rf_error_.end() ? 0 : err_it->second;
  Bytes out(req.begin(), req.begin() + kFtmHeader);
  if (command == kFtmRfNvRead && req.size() == kFtmHeader + 2) {
    ++rf_reads_;
    PutLe16(out, error);
    PutLe16(out, item);
    const Bytes d = error == 0 ? RfNv(item) : Bytes{};
    PutLe16(out, static_cast<std::uint16_t>(d.size()));
    out.insert(out.end(), d.begin(), d.end());
    return out;
  }
  if (command == kFtmRfNvWrite && req.size() >= kFtmHeader + 4) {
    const std::size_t n = Le16(req, kFtmHeader + 2);
    if (req.size() != kFtmHeader + 4 + n) return DiagBadCommand(req);
    ++rf_writes_;
    if (error == 0) rf_[item] = Bytes(req.begin() + kFtmHeader + 4, req.end());
    PutLe16(out, error);
    PutLe16(out, item);
    return out;
  }
  return DiagBadCommand(req);
}

std::unique_ptr<Protocol> MakeNvItems() {
  return std::make_unique<NvItems>();
}

}  // namespace sim
