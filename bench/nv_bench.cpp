// Time to back up and restore the LTE tables (1077 NV items, 207 RF NV items) with the worker over
// the simulator's diagnostic pseudo-terminal, beside the time the simulator itself needs to answer
// the same frames sent by a bare client: the difference is what the program adds.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "backup/nv_protocol.h"
#include "engine/comms_thread.h"
#include "engine/crc16.h"
#include "engine/flash_src_ui_form.h"
#include "platform/serial_port.h"
#include "sim/device.h"

namespace {

namespace fs = std::filesystem;
using corvane::Bytes;
using Clock = std::chrono::steady_clock;

double Seconds(const std::function<void()>& f) {
  const auto start = Clock::now();
  f();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

Bytes Frame(const Bytes& payload) {
  Bytes raw = payload;
  const auto crc = corvane::Crc16(payload);
  raw.push_back(static_cast<std::uint8_t>(crc & 0xFF));
  raw.push_back(static_cast<std::uint8_t>(crc >> 8));
  Bytes out;
  for (const auto b : raw) {
    if (b == 0x7E || b == 0x7D) {
      out.push_back(0x7D);
      out.push_back(b ^ 0x20);
    } else {
      out.push_back(b);
    }
  }
  out.push_back(0x7E);
  return out;
}

// Sends each request and reads its reply up to the closing flag, as plainly as a client can.
bool RawRoundTrips(const fs::path& node, const std::vector<Bytes>& requests) {
  const int fd = ::open(node.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  termios t{};
  ::tcgetattr(fd, &t);
  ::cfmakeraw(&t);
  ::tcsetattr(fd, TCSANOW, &t);
  bool ok = true;
  for (const auto& req : requests) {
    const Bytes wire = Frame(req);
    if (::write(fd, wire.data(), wire.size()) != static_cast<ssize_t>(wire.size())) ok = false;
    for (bool done = false; ok && !done;) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 5000) <= 0) ok = false;
      std::uint8_t buf[512];
      const ssize_t n = ok ? ::read(fd, buf, sizeof buf) : -1;
      if (n <= 0) ok = false;
      for (ssize_t i = 0; ok && i < n; ++i) done = done || buf[i] == 0x7E;
    }
  }
  ::close(fd);
  return ok;
}

}  // namespace

int main() {
  const fs::path dir =
      fs::temp_directory_path() / ("corvane-nv-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir / "backup");
  int status = 0;
  {
    sim::Device device({dir / "root", sim::Mode::normal});
    device.Start();
    fs::path diag;
    for (const auto& p : device.State().ports) {
      if (p.role == sim::Role::diag) diag = p.node;
    }
    platform::SetComPortResolver([&](int) { return std::optional<std::string>(diag.string()); });

    corvane::TFlashSrcUiForm form;
    corvane::TCommsThread worker(&form, nullptr);
    worker.ComPort = 5;
    worker.ProjectNumber = 1013;
    worker.strLTEType = "LTE";
    worker.bakFile = (dir / "backup" / "nv.bak").string();
    worker.Fnv1bakFile = (dir / "backup" / "nv1.bak").string();
    worker.OpenDiagPort();
    worker.BuildNVItemTable();

    std::vector<Bytes> requests;
    for (std::size_t i = 0; worker.NvBackupItems[i].item != -1; ++i) {
      requests.push_back(
          corvane::NvReadRequest(static_cast<std::uint16_t>(worker.NvBackupItems[i].item)));
    }
    const std::size_t nv_count = requests.size();
    for (std::size_t i = 0; worker.RfNvBackupItems[i].item != 0; ++i) {
      requests.push_back(
          corvane::FtmRfNvReadRequest(static_cast<std::uint16_t>(worker.RfNvBackupItems[i].item)));
    }

    const double backup = Seconds([&] {
      worker.BackupNV();
      worker.BackupRfNV();
    });
    device.Control("rewrite modem");
    const double restore = Seconds([&] {
      worker.RestoreNV();
      worker.RestoreRfNV();
    });
    worker.ClosePort(worker.FDiagHandle, 1);
    const int result = worker.ResultCode();

    bool raw_ok = false;
    const double raw = Seconds([&] { raw_ok = RawRoundTrips(diag, requests); });
    platform::SetComPortResolver(nullptr);

    const double frames = static_cast<double>(requests.size());
    std::printf("NV backup and restore over the simulator (%zu NV + %zu RF NV items)\n", nv_count,
                requests.size() - nv_count);
    std::printf("  %-34s %8.3f s  %7.3f ms/frame\n", "worker backup (NV + RF NV)", backup,
                1000 * backup / frames);
    std::printf("  %-34s %8.3f s  %7.3f ms/frame\n", "worker restore (NV + RF NV)", restore,
                1000 * restore / frames);
    std::printf("  %-34s %8.3f s  %7.3f ms/frame\n", "simulator round trips, bare client", raw,
                1000 * raw / frames);
    if (result != 0 || !raw_ok) {
      std::printf("  FAILED: result code %d, bare client %s\n", result, raw_ok ? "ok" : "failed");
      status = 1;
    }
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return status;
}
