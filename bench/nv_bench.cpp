// Time to back up and restore the LTE tables (1077 NV items, 207 RF NV items) with the worker over
// the simulator's diagnostic pseudo-terminal, beside the time the simulator itself needs to answer
// the same frames sent by a bare client: the difference is what the program adds. Each run
// measures both side by side; the medians of several runs are printed with their ratio.
//   nv_bench [runs]   (7 by default)
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "backup/backup_file.h"
#include "backup/nv_protocol.h"
#include "core/comms_thread.h"
#include "core/crc16.h"
#include "core/flash_src_ui_form.h"
#include "platform/serial_port.h"
#include "sim/device.h"

namespace {

namespace fs = std::filesystem;
using corvane::Bytes;
using Clock = std::chrono::steady_clock;

double CpuSeconds(clockid_t clock) {
  timespec t{};
  ::clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// CPU time of one pass: the whole process's (the worker or the bare client, and the simulator's
// thread) and the calling thread's alone (the worker or the bare client).
struct CpuTimes {
  std::vector<double> process;
  std::vector<double> own;
};

// Wall time of `f`; `cpu` collects the CPU time it took.
double Seconds(const std::function<void()>& f, CpuTimes* cpu = nullptr) {
  const auto start = Clock::now();
  const double process_start = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
  const double own_start = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
  f();
  if (cpu != nullptr) {
    cpu->own.push_back(CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - own_start);
    cpu->process.push_back(CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - process_start);
  }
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

// The write requests a restore sends for the files a backup wrote.
std::vector<Bytes> RestoreRequests(const fs::path& nv, const fs::path& nv1) {
  std::vector<Bytes> requests;
  const auto records = corvane::ReadWholeFile(nv.string());
  for (std::size_t at = 0; records && at + corvane::kNvRecordSize <= records->size();
       at += corvane::kNvRecordSize) {
    corvane::NvRecord r{};
    std::copy_n(records->begin() + static_cast<std::ptrdiff_t>(at), r.size(), r.begin());
    requests.push_back(corvane::NvWriteRequest(r));
  }
  const auto rf = corvane::ReadWholeFile(nv1.string());
  const auto rf_records = rf ? corvane::ParseRfNvBackup(*rf) : std::nullopt;
  for (const auto& rec : rf_records.value_or(std::vector<corvane::RfNvFileRecord>{}))
    requests.push_back(corvane::FtmRfNvWriteRequest(rec.item, rec.data));
  return requests;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  const fs::path dir =
      fs::temp_directory_path() / ("corvane-nv-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir / "backup");
  int status = 0;
  {
    sim::Device device({dir / "root", sim::Mode::normal});
    device.Start();
    // The simulator's log would keep a text of every frame of every run: it is not kept here.
    const bool log_off = device.Control("log off") == "OK";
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
    const fs::path nv = dir / "backup" / "nv.bak";
    const fs::path nv1 = dir / "backup" / "nv1.bak";
    worker.bakFile = nv.string();
    worker.Fnv1bakFile = nv1.string();
    worker.OpenDiagPort();

    std::vector<Bytes> reads;
    std::size_t nv_count = 0;
    std::vector<double> backup, restore, raw_backup, raw_restore, backup_ratio, restore_ratio,
        backup_cpu_ratio, restore_cpu_ratio;
    std::map<const std::vector<double>*, CpuTimes> cpu;  // CPU seconds per series
    bool raw_ok = true;
    for (int run = 0; log_off && run < runs && worker.ResultCode() == 0; ++run) {
      fs::remove(nv);
      fs::remove(nv1);
      worker.BuildNVItemTable();
      if (reads.empty()) {
        for (std::size_t i = 0; worker.NvBackupItems[i].item != -1; ++i) {
          reads.push_back(
              corvane::NvReadRequest(static_cast<std::uint16_t>(worker.NvBackupItems[i].item)));
        }
        nv_count = reads.size();
        for (std::size_t i = 0; worker.RfNvBackupItems[i].item != 0; ++i) {
          reads.push_back(corvane::FtmRfNvReadRequest(
              static_cast<std::uint16_t>(worker.RfNvBackupItems[i].item)));
        }
      }
      // Each pair runs back to back, in turns one order and the other, so that a change of the
      // machine's load falls on both alike. Only one may hold the port: the worker's is closed
      // while the bare client talks.
      const bool worker_first = run % 2 == 0;
      auto bare = [&](const std::vector<Bytes>& requests, std::vector<double>& times) {
        worker.ClosePort(worker.FDiagHandle, 1);
        times.push_back(
            Seconds([&] { raw_ok = RawRoundTrips(diag, requests) && raw_ok; }, &cpu[&times]));
        worker.OpenDiagPort();
      };
      if (!worker_first) bare(reads, raw_backup);
      backup.push_back(Seconds(
          [&] {
            worker.BackupNV();
            worker.BackupRfNV();
          },
          &cpu[&backup]));
      if (worker_first) bare(reads, raw_backup);
      const auto writes = RestoreRequests(nv, nv1);
      device.Control("rewrite modem");
      if (!worker_first) {
        bare(writes, raw_restore);
        device.Control("rewrite modem");
      }
      restore.push_back(Seconds(
          [&] {
            worker.RestoreNV();
            worker.RestoreRfNV();
          },
          &cpu[&restore]));
      if (worker_first) bare(writes, raw_restore);
      backup_ratio.push_back(backup.back() / raw_backup.back());
      restore_ratio.push_back(restore.back() / raw_restore.back());
      backup_cpu_ratio.push_back(cpu[&backup].process.back() / cpu[&raw_backup].process.back());
      restore_cpu_ratio.push_back(cpu[&restore].process.back() / cpu[&raw_restore].process.back());
    }
    worker.ClosePort(worker.FDiagHandle, 1);
    const int result = worker.ResultCode();
    platform::SetComPortResolver(nullptr);

    const double frames = static_cast<double>(reads.size());
    std::printf(
        "NV backup and restore over the simulator (%zu NV + %zu RF NV items), median of %d\n",
        nv_count, reads.size() - nv_count, static_cast<int>(backup.size()));
    // CPU time moves less with the machine's load than wall time does.
    auto row = [&](const char* what, const std::vector<double>& series) {
      const double s = Median(series);
      std::printf("  %-30s %7.3f s  %6.3f ms/frame  CPU %6.3f ms/frame (own thread %6.3f)\n", what,
                  s, 1000 * s / frames, 1000 * Median(cpu[&series].process) / frames,
                  1000 * Median(cpu[&series].own) / frames);
    };
    // A ratio is each run's own, worker over bare client, with the spread of the runs.
    auto ratios = [](const char* what, std::vector<double> wall, std::vector<double> cpu_time) {
      std::sort(wall.begin(), wall.end());
      std::sort(cpu_time.begin(), cpu_time.end());
      if (wall.empty()) return;
      std::printf(
          "  %-30s wall %5.2fx (min %4.2fx, max %4.2fx)  CPU %5.2fx (min %4.2fx, max %4.2fx)\n",
          what, Median(wall), wall.front(), wall.back(), Median(cpu_time), cpu_time.front(),
          cpu_time.back());
    };
    row("worker backup (NV + RF NV)", backup);
    row("bare client, the same reads", raw_backup);
    row("worker restore (NV + RF NV)", restore);
    row("bare client, the same writes", raw_restore);
    ratios("backup / bare client", backup_ratio, backup_cpu_ratio);
    ratios("restore / bare client", restore_ratio, restore_cpu_ratio);
    if (result != 0 || !raw_ok || !log_off) {
      std::printf("  FAILED: result code %d, bare client %s, simulator log %s\n", result,
                  raw_ok ? "ok" : "failed", log_off ? "off" : "still kept");
      status = 1;
    }
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return status;
}
