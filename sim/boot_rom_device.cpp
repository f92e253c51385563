/*
 * Puts a boot-ROM device into a simulated device tree and records what a host pushes to its USB
 * node. The constructor binds a sequenced-packet socket at the node's path, hands it to the
 * listener, and only then builds the device entries, so a host that finds the entries can connect
 * at once. Serve reads each connection as pairs of messages, a count and then the loader bytes.
 * The records and the open counter are shared with the readers under the mutex.
 */
#include "sim/boot_rom_device.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace sim {

namespace {

constexpr std::size_t kLargestTransfer = 1 << 20;

int ListenSeqpacket(const std::filesystem::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string s = path.string();
  if (s.size() >= sizeof addr.sun_path) throw std::runtime_error("socket path too long: " + s);
  // The length check above leaves room for the terminating zero that is copied too.
  std::memcpy(addr.sun_path, s.c_str(), s.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd, 8) != 0) {
    // The text is taken before close, which may change errno.
    const std::string why = std::strerror(errno);
    if (fd >= 0) ::close(fd);
    throw std::runtime_error("boot-ROM node " + s + ": " + why);
  }
  return fd;
}

}  // namespace

BootRomDevice::BootRomDevice(Options options)
    : composition_{options.vendor,
                   options.product,
                   0x0100,
                   "",
                   "",
                   // The loader pipe "PIPE01" alone: one bulk OUT endpoint.
                   {{0xff, 0xff, 0xff, "", {}, std::nullopt, {0x01}}}} {
  const int bus = 1;
  BuildBase(options.root, tree_);
  const std::filesystem::path node = options.root / UsbNodePath(bus, options.devnum);
  tree_.Dirs(node.parent_path());
  const int fd = ListenSeqpacket(node);
  tree_.Adopt(node);
  listener_ = std::make_unique<Listener>(fd, [this](int c) { Serve(c); });
  BuildDevice(options.root, Enumeration{&composition_, options.busid, bus, options.devnum, {}},
              tree_);
}

BootRomDevice::~BootRomDevice() {
  // The entries go before the listener, so the host stops finding the device first.
  tree_.Remove();
  listener_.reset();
}

std::vector<PushRecord> BootRomDevice::Records() {
  std::lock_guard lock(mutex_);
  return records_;
}

int BootRomDevice::Opens() {
  std::lock_guard lock(mutex_);
  return opens_;
}

void BootRomDevice::Serve(int fd) {
  {
    std::lock_guard lock(mutex_);
    ++opens_;
  }
  Bytes message(kLargestTransfer);
  bool have_head = false;
  std::uint32_t announced = 0;
  for (;;) {
    const ssize_t n = ::recv(fd, message.data(), message.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    const std::span<const std::uint8_t> got(message.data(), static_cast<std::size_t>(n));
    if (!have_head) {
      // A head that is not 4 bytes long is no push record; the device waits for one that is.
      if (got.size() == 4) {
        // Little-endian: bytes 00 10 00 00 announce 4096.
        announced = static_cast<std::uint32_t>(got[0] | got[1] << 8 | got[2] << 16) |
                    static_cast<std::uint32_t>(got[3]) << 24;
        have_head = true;
      }
      continue;
    }
    std::lock_guard lock(mutex_);
    // The announced count is stored without being compared to the bytes, so a mismatch shows in
    // the record.
    records_.push_back({announced, Bytes(got.begin(), got.end())});
    have_head = false;
  }
}

}  // namespace sim
