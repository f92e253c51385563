/*
 * Plays the device side of the ADB protocol on a loopback TCP port, so that an adb host can talk
 * to a simulated device. The listener passes each connection to Serve, which registers the socket
 * and runs a Session until the host leaves, the stream breaks or the device reboots. A session
 * answers the handshake, shell commands and file sync requests, fetching files and shell results
 * from the daemon. The daemon's mutex guards the online flag, socket list, files and shell log,
 * and is not held while a session reads or writes its socket.
 */
#include "sim/adb_daemon.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <optional>
#include <stdexcept>

#include "sim/device.h"

namespace sim {

namespace {

// Each command is its four ASCII letters read as a little-endian word: 0x4e584e43 travels as 43 4e
// 58 4e, "CNXN".
constexpr std::uint32_t kCnxn = 0x4e584e43;
constexpr std::uint32_t kOpen = 0x4e45504f;
constexpr std::uint32_t kOkay = 0x59414b4f;
constexpr std::uint32_t kClse = 0x45534c43;
constexpr std::uint32_t kWrte = 0x45545257;
constexpr std::uint32_t kVersion = 0x01000001;  // data checksums are not checked
constexpr std::uint32_t kMaxData = 256 * 1024;
// The sync protocol allows at most 64 KiB in one DATA packet, independently of the transport's own
// limit above.
constexpr std::size_t kSyncChunk = 64 * 1024;
constexpr std::string_view kBanner =
    "device::ro.product.name=modem;ro.product.model=modem;ro.product.device=modem;features=";

// The top byte is cast before its shift because as a promoted int a value of 0x80 or more would
// run into the sign bit.
std::uint32_t Le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0] | p[1] << 8 | p[2] << 16) |
         static_cast<std::uint32_t>(p[3]) << 24;
}

void PutLe32(Bytes& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// The meaning of value depends on id: the body's length for DATA and FAIL, the file mode for STAT.
// It is not derived from body, so callers must keep the two in step.
Bytes SyncPacket(std::string_view id, std::uint32_t value, std::string_view body = {}) {
  Bytes out(id.begin(), id.end());
  PutLe32(out, value);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

}  // namespace

// A packet without its length, checksum and check word. In stream messages from the host, arg0 is
// the host's stream id and arg1 is ours.
struct AdbDaemon::Message {
  std::uint32_t command = 0, arg0 = 0, arg1 = 0;
  Bytes data;
};

// One connection of the adb server: its streams are served one request at a time.
class AdbDaemon::Session {
 public:
  // Borrows fd; the session does not close it.
  Session(AdbDaemon& daemon, int fd) : daemon_(daemon), fd_(fd) {}

  void Run() {
    // Nothing is answered before the host's handshake.
    while (auto m = Next()) {
      switch (m->command) {
        case kCnxn:
          if (!Online()) break;
          // The host's limit is capped at ours: an offer of 1048576 becomes 262144. The floor of
          // 4096 also keeps the step in Write from being zero, which would loop forever.
          max_data_ = std::clamp<std::uint32_t>(m->arg1, 4096, kMaxData);
          Send(kCnxn, kVersion, kMaxData, Bytes(kBanner.begin(), kBanner.end()));
          break;
        case kOpen:
          if (!Open(*m)) return;
          break;
        default:
          break;  // OKAY and CLSE of streams already ended, WRTE to none
      }
    }
  }

 private:
  bool Online() {
    std::lock_guard lock(daemon_.mutex_);
    return daemon_.online_;
  }

  // Returns messages set aside by AwaitOkay before reading the socket. An empty result means the
  // connection ended or the header was bad, and callers end the session on it.
  std::optional<Message> Next() {
    if (!queued_.empty()) {
      Message m = std::move(queued_.front());
      queued_.pop_front();
      return m;
    }
    std::uint8_t head[24];
    if (!ReadAll(fd_, head, sizeof head)) return std::nullopt;
    Message m{Le32(head), Le32(head + 4), Le32(head + 8), {}};
    const std::uint32_t length = Le32(head + 12);
    // The last header word must be the command's complement. The length is checked before the
    // resize, so a bad header cannot cause a huge allocation.
    if (Le32(head + 20) != (m.command ^ 0xffffffffu) || length > kMaxData) return std::nullopt;
    m.data.resize(length);
    if (!ReadAll(fd_, m.data.data(), length)) return std::nullopt;
    return m;
  }

  bool Send(std::uint32_t command, std::uint32_t arg0, std::uint32_t arg1, const Bytes& data = {}) {
    Bytes out;
    std::uint32_t sum = 0;
    for (const auto b : data) sum += b;
    for (const auto v : {command, arg0, arg1, static_cast<std::uint32_t>(data.size()), sum,
                         command ^ 0xffffffffu}) {
      PutLe32(out, v);
    }
    out.insert(out.end(), data.begin(), data.end());
    return WriteAll(fd_, out.data(), out.size());
  }

  // Sends data to the host's stream in pieces it takes, each acknowledged before the next.
  bool Write(std::uint32_t local, std::uint32_t remote, const Bytes& data) {
    // With a limit of 4096, 10000 bytes go out as 4096, 4096 and 1808. Empty data sends nothing
    // and succeeds.
    for (std::size_t at = 0; at < data.size(); at += max_data_) {
      const auto end =
          data.begin() + static_cast<std::ptrdiff_t>(std::min(data.size(), at + max_data_));
      if (!Send(kWrte, local, remote, Bytes(data.begin() + static_cast<std::ptrdiff_t>(at), end)))
        return false;
      if (!AwaitOkay(local)) return false;
    }
    return true;
  }

  // Other messages that arrive while waiting are kept in a local list, because Next would hand
  // them straight back if they went into queued_ at once. They are queued when the acknowledgement
  // comes. False means the host closed the stream or the connection ended.
  bool AwaitOkay(std::uint32_t local) {
    std::deque<Message> held;
    while (auto m = Next()) {
      if (m->command == kOkay && m->arg1 == local) {
        for (auto& h : held) queued_.push_back(std::move(h));
        return true;
      }
      if (m->command == kClse && m->arg1 == local) return false;
      held.push_back(std::move(*m));
    }
    return false;
  }

  // Returning false ends the whole connection, not just this stream. Ids start at 1 because 0
  // stands for no stream, as in the closing refusal of an unknown service.
  bool Open(const Message& m) {
    std::string service(m.data.begin(), m.data.end());
    while (!service.empty() && service.back() == '\0') service.pop_back();
    const std::uint32_t remote = m.arg0;
    const std::uint32_t local = next_id_++;
    if (service.rfind("shell:", 0) == 0) {
      bool reboot = false;
      const std::string output = daemon_.Shell(service.substr(6), reboot);
      if (!Send(kOkay, local, remote)) return false;
      if (!output.empty() && !Write(local, remote, Bytes(output.begin(), output.end())))
        return false;
      // The close must go out before the reboot, which shuts this very socket down.
      Send(kClse, local, remote);
      // A reboot takes the daemon down with the system.
      if (reboot) daemon_.RebootToBootloader();
      return !reboot;
    }
    if (service == "sync:") {
      if (!Send(kOkay, local, remote)) return false;
      return Sync(local, remote);
    }
    return Send(kClse, 0, remote);
  }

  // The file sync service: requests arrive in the stream's data in any cut.
  bool Sync(std::uint32_t local, std::uint32_t remote) {
    Bytes in;
    for (;;) {
      auto m = Next();
      if (!m) return false;
      if (m->arg1 != local) continue;
      if (m->command == kClse) return true;
      if (m->command != kWrte) continue;
      in.insert(in.end(), m->data.begin(), m->data.end());
      if (!Send(kOkay, local, remote)) return false;
      // A request is a four-letter id, a length and that many bytes. "STAT" for "/a" takes 10
      // bytes; if 6 arrive first, they wait in the buffer for the other 4. The loop also serves
      // several requests that came in one message.
      while (in.size() >= 8 && in.size() >= 8 + Le32(in.data() + 4)) {
        const std::string id(in.begin(), in.begin() + 4);
        const std::size_t length = Le32(in.data() + 4);
        const std::string path(in.begin() + 8,
                               in.begin() + 8 + static_cast<std::ptrdiff_t>(length));
        in.erase(in.begin(), in.begin() + 8 + static_cast<std::ptrdiff_t>(length));
        if (id == "QUIT") {
          Send(kClse, local, remote);
          return true;
        }
        if (!SyncRequest(id, path, local, remote)) return false;
      }
    }
  }

  bool SyncRequest(const std::string& id, const std::string& path, std::uint32_t local,
                   std::uint32_t remote) {
    const auto file = daemon_.File(path);
    if (id == "STAT") {
      // The reply is id, mode, size and time, 16 bytes in all. A missing file is reported by
      // zeros, not by FAIL.
      Bytes reply = SyncPacket("STAT", file ? 0100644u : 0u);
      PutLe32(reply, file ? static_cast<std::uint32_t>(file->size()) : 0u);
      PutLe32(reply, file ? 1700000000u : 0u);
      return Write(local, remote, reply);
    }
    if (id == "RECV") {
      if (!file) return Write(local, remote, SyncPacket("FAIL", 25, "No such file or directory"));
      Bytes reply;
      // A file of 150000 bytes becomes packets of 65536, 65536 and 18928, then DONE; an empty file
      // yields DONE alone. Write later cuts the joined reply without regard to packet borders.
      for (std::size_t at = 0; at < file->size(); at += kSyncChunk) {
        const std::size_t n = std::min(kSyncChunk, file->size() - at);
        Bytes chunk = SyncPacket("DATA", static_cast<std::uint32_t>(n));
        chunk.insert(chunk.end(), file->begin() + static_cast<std::ptrdiff_t>(at),
                     file->begin() + static_cast<std::ptrdiff_t>(at + n));
        reply.insert(reply.end(), chunk.begin(), chunk.end());
      }
      const Bytes done = SyncPacket("DONE", 0);
      reply.insert(reply.end(), done.begin(), done.end());
      return Write(local, remote, reply);
    }
    const std::string why = "unknown sync request";
    return Write(local, remote, SyncPacket("FAIL", static_cast<std::uint32_t>(why.size()), why));
  }

  AdbDaemon& daemon_;
  int fd_;
  std::uint32_t max_data_ = 4096;
  std::uint32_t next_id_ = 1;
  std::deque<Message> queued_;
};

AdbDaemon::AdbDaemon(Device* device) : device_(device) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  // The port stays 0, so the system picks a free one, which getsockname reads back.
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof addr;
  if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd, 8) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size) != 0) {
    // Taken before close(), which may change errno.
    const std::string why = std::strerror(errno);
    if (fd >= 0) ::close(fd);
    throw std::runtime_error("adb daemon: " + why);
  }
  port_ = ntohs(addr.sin_port);
  listener_ = std::make_unique<Listener>(fd, [this](int c) { Serve(c); });
}

// Drops the listener while the other members still exist, since its callback reaches them through
// Serve.
AdbDaemon::~AdbDaemon() {
  listener_.reset();
}

std::string AdbDaemon::Serial() const {
  return "127.0.0.1:" + std::to_string(port_);
}

// Replaces earlier content at the path. A transfer under way is unaffected, as File hands out
// copies.
void AdbDaemon::PutFile(const std::string& path, Bytes content) {
  std::lock_guard lock(mutex_);
  files_[path] = std::move(content);
}

void AdbDaemon::GoOffline() {
  std::lock_guard lock(mutex_);
  online_ = false;
  // shutdown() wakes sessions blocked in a read but leaves the descriptors open for their owner.
  for (const int fd : sessions_) ::shutdown(fd, SHUT_RDWR);
}

std::vector<std::string> AdbDaemon::ShellLog() {
  std::lock_guard lock(mutex_);
  return shell_log_;
}

void AdbDaemon::Serve(int fd) {
  {
    // Check and registration share one lock, so a connection racing with GoOffline is either
    // refused here or found in sessions_ and shut down.
    std::lock_guard lock(mutex_);
    if (!online_) return;
    sessions_.push_back(fd);
  }
  Session(*this, fd).Run();
  std::lock_guard lock(mutex_);
  // Removed before returning, so that GoOffline cannot hit a descriptor number reused after this
  // connection.
  std::erase(sessions_, fd);
}

std::string AdbDaemon::Shell(const std::string& command, bool& reboot) {
  {
    std::lock_guard lock(mutex_);
    shell_log_.push_back(command);
  }
  reboot = command == "sys_reboot bootloader";
  if (reboot) return {};
  return "/system/bin/sh: " + command + ": not found\n";
}

// Runs on the session's own thread. Connections are cut before the mode changes, and the mutex is
// free again when SetMode is called. Without a device only the cut happens.
void AdbDaemon::RebootToBootloader() {
  GoOffline();
  if (device_ != nullptr) device_->SetMode(Mode::bootloader);
}

std::optional<Bytes> AdbDaemon::File(const std::string& path) {
  std::lock_guard lock(mutex_);
  const auto it = files_.find(path);
  if (it == files_.end()) return std::nullopt;
  return it->second;
}

}  // namespace sim
