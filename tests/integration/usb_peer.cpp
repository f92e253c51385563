/*
 * Fakes the USB side of a device for tests: a sysfs-like folder, a device node that is a Unix
 * socket, test images with their digests, and a clock that shortens waits. UsbTree returns a node
 * path and FastbootPeer binds its socket there, so the tree must exist before the peer. Each
 * peer's thread receives messages and passes them to Handle, which records and answers them under
 * mutex_. Downloaded bytes gather in pending_ until a flash command moves them to stored_. The
 * test's thread reads results as copies taken under the same mutex.
 */
#include "tests/integration/usb_peer.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace corvane::testing {

namespace {

struct DigestDeleter {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using Digest = std::unique_ptr<EVP_MD_CTX, DigestDeleter>;

Digest NewDigest() {
  Digest d(EVP_MD_CTX_new());
  EVP_DigestInit_ex(d.get(), EVP_sha256(), nullptr);
  return d;
}

std::string Finish(EVP_MD_CTX* context) {
  // EVP_DigestFinal_ex ends the context it is given, so it runs on a copy and the caller's context
  // can still take data.
  Digest copy(EVP_MD_CTX_new());
  EVP_MD_CTX_copy_ex(copy.get(), context);
  std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(copy.get(), out.data(), &length);
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    char two[3];
    std::snprintf(two, sizeof two, "%02x", out[i]);
    hex += two;
  }
  return hex;
}

// Data is kept as it came, one chunk per message, and digested only when asked for: the peer must
// answer as fast as a device, and a growing buffer or a digest of a large image before a reply
// would stall the link for longer than the program may wait.
Digest DigestOf(const std::vector<std::vector<std::uint8_t>>& chunks) {
  Digest d = NewDigest();
  for (const auto& chunk : chunks) EVP_DigestUpdate(d.get(), chunk.data(), chunk.size());
  return d;
}

void WriteText(const fs::path& file, const std::string& text) {
  std::ofstream(file) << text << "\n";
}

std::string Hex(int value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*x", digits, value);
  return text;
}

// The pattern alone repeats after 256 blocks, since index * 131 is taken modulo 256, so the full
// 64-bit index is written over the first eight bytes to keep blocks distinct. With index 1, byte 8
// is (131 + 56 + 0) & 0xff = 187.
void StampBlock(std::array<std::uint8_t, 4096>& block, std::uint64_t index) {
  for (std::size_t i = 0; i < block.size(); ++i) {
    block[i] = static_cast<std::uint8_t>((index * 131 + i * 7 + (i >> 8)) & 0xff);
  }
  std::memcpy(block.data(), &index, sizeof index);
}

}  // namespace

std::string Sha256OfFile(const fs::path& file, std::uint64_t offset, std::uint64_t size) {
  std::ifstream in(file, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(offset));
  Digest d = NewDigest();
  std::vector<char> buffer(1 << 20);
  while (size > 0) {
    const auto chunk = static_cast<std::streamsize>(std::min<std::uint64_t>(size, buffer.size()));
    in.read(buffer.data(), chunk);
    if (in.gcount() != chunk) throw std::runtime_error("short test file");
    EVP_DigestUpdate(d.get(), buffer.data(), static_cast<std::size_t>(chunk));
    size -= static_cast<std::uint64_t>(chunk);
  }
  return Finish(d.get());
}

void MakeImage(const fs::path& file, std::uint64_t size, std::uint64_t stamp_every) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  std::array<std::uint8_t, 4096> block{};
  auto write_block_at = [&](std::uint64_t offset) {
    StampBlock(block, offset / 4096 + 1);
    out.seekp(static_cast<std::streamoff>(offset));
    out.write(reinterpret_cast<const char*>(block.data()),
              static_cast<std::streamsize>(std::min<std::uint64_t>(4096, size - offset)));
  };
  if (stamp_every == 0) {
    for (std::uint64_t offset = 0; offset < size; offset += 4096) write_block_at(offset);
    return;
  }
  for (std::uint64_t offset = 0; offset < size; offset += stamp_every) write_block_at(offset);
  // The tail stamp begins 4096 bytes before the end, which need not be a block boundary: 10000
  // bytes put it at 5904, with index 5904 / 4096 + 1 = 2.
  if (size > 0) write_block_at(size - std::min<std::uint64_t>(size, 4096));
  out.close();
  fs::resize_file(file, size);
}

// ---- UsbTree --------------------------------------------------------------------------------

UsbTree::UsbTree() {
  char pattern[] = "/tmp/corvane-usbtree-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp");
  root_ = pattern;
  fs::create_directories(root_ / "sys/bus/usb/devices");
  fs::create_directories(root_ / "dev/bus/usb");
  ::setenv("CORVANE_DEVICE_ROOT", root_.c_str(), 1);
}

UsbTree::~UsbTree() {
  ::unsetenv("CORVANE_DEVICE_ROOT");
  std::error_code ec;
  fs::remove_all(root_, ec);
}

fs::path UsbTree::AddDevice(const std::string& busid, std::uint16_t vid, std::uint16_t pid, int bus,
                            int dev, const std::vector<Interface>& interfaces) {
  const fs::path relative = fs::path("devices") / ("usb" + std::to_string(bus)) / busid;
  const fs::path device = root_ / "sys" / relative;
  fs::create_directories(device);
  WriteText(device / "idVendor", Hex(vid, 4));
  WriteText(device / "idProduct", Hex(pid, 4));
  WriteText(device / "bcdDevice", "0100");
  WriteText(device / "busnum", std::to_string(bus));
  WriteText(device / "devnum", std::to_string(dev));
  char count[8];
  std::snprintf(count, sizeof count, "%2zu", interfaces.size());
  WriteText(device / "bNumInterfaces", count);
  // The target is relative to the folder holding the link: three levels up from
  // sys/bus/usb/devices is sys, so "1-1" on bus 1 leads to sys/devices/usb1/1-1 wherever the root
  // lies.
  fs::create_directory_symlink(fs::path("../../..") / relative,
                               root_ / "sys/bus/usb/devices" / busid);
  for (const auto& i : interfaces) {
    const std::string name = busid + ":1." + std::to_string(i.number);
    const fs::path dir = device / name;
    fs::create_directories(dir);
    WriteText(dir / "bInterfaceNumber", Hex(i.number, 2));
    WriteText(dir / "bInterfaceClass", Hex(i.cls, 2));
    WriteText(dir / "bInterfaceSubClass", Hex(i.subclass, 2));
    WriteText(dir / "bInterfaceProtocol", Hex(i.protocol, 2));
    for (const int address : i.endpoints) {
      const fs::path ep = dir / ("ep_" + Hex(address, 2));
      fs::create_directories(ep);
      WriteText(ep / "bEndpointAddress", Hex(address, 2));
      WriteText(ep / "bmAttributes", "02");
      WriteText(ep / "wMaxPacketSize", "0200");
    }
    fs::create_directory_symlink(fs::path("../../..") / relative / name,
                                 root_ / "sys/bus/usb/devices" / name);
  }
  char node[32];
  std::snprintf(node, sizeof node, "%03d/%03d", bus, dev);
  // Only the bus folder is made, since bind creates the node itself and fails if the path exists.
  fs::create_directories((root_ / "dev/bus/usb" / node).parent_path());
  return root_ / "dev/bus/usb" / node;
}

fs::path UsbTree::AddBootloader(const std::string& busid, int dev) {
  return AddDevice(busid, 0x05c6, 0x9025, 1, dev, {{0, 0xff, 0x42, 0x03}});
}

// ---- FastbootPeer ---------------------------------------------------------------------------

FastbootPeer::FastbootPeer(fs::path node, bool raw) : node_(std::move(node)), raw_(raw) {
  // SOCK_SEQPACKET keeps message boundaries, so one send by the program is one recv here, like one
  // USB transfer.
  listen_fd_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, node_.c_str(), sizeof address.sun_path - 1);
  if (listen_fd_ < 0 ||
      ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listen_fd_, 4) != 0) {
    throw std::runtime_error("peer socket");
  }
  thread_ = std::thread([this] { Run(); });
}

FastbootPeer::~FastbootPeer() {
  // The thread is joined before the destructor closes the sockets, so Run cannot poll a descriptor
  // closed here. Its 20 ms poll limit bounds how long an idle peer takes to see the flag.
  stop_ = true;
  thread_.join();
  if (conn_fd_ >= 0) ::close(conn_fd_);
  ::close(listen_fd_);
  std::error_code ec;
  fs::remove(node_, ec);
}

void FastbootPeer::Answer(const std::string& prefix, std::optional<std::string> reply,
                          int occurrence) {
  std::lock_guard lock(mutex_);
  rules_.push_back({prefix, std::move(reply), occurrence});
}

void FastbootPeer::Send(const std::string& message) {
  ::send(conn_fd_, message.data(), message.size(), MSG_NOSIGNAL);
}

void FastbootPeer::Hangup() {
  const int fd = conn_fd_.exchange(-1);
  if (fd >= 0) ::close(fd);
}

void FastbootPeer::Run() {
  std::vector<std::uint8_t> buffer(1 << 16);
  while (!stop_) {
    std::array<pollfd, 2> fds{{{listen_fd_, POLLIN, 0}, {conn_fd_, POLLIN, 0}}};
    // The second entry is polled only while a connection is open. Another client then stays in the
    // listen backlog until that connection ends.
    const int count = conn_fd_ >= 0 ? 2 : 1;
    if (::poll(fds.data(), static_cast<nfds_t>(count), 20) <= 0) continue;
    if (count == 1 && (fds[0].revents & POLLIN)) {
      conn_fd_ = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      std::lock_guard lock(mutex_);
      ++connections_;
      continue;
    }
    if (count == 2 && fds[1].revents != 0) {
      const int fd = conn_fd_;
      const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
      // Zero bytes can mean an empty message or the end of the connection. With POLLHUP the
      // connection is closed; without it the empty message goes on to Handle.
      if (n < 0 || (n == 0 && (fds[1].revents & POLLHUP))) {
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        ::close(conn_fd_.exchange(-1));
        std::lock_guard lock(mutex_);
        ++disconnections_;
        // A connection lost in the middle of a download must not leave the next one's first
        // command to be taken as data.
        in_data_ = false;
        continue;
      }
      Handle(fd, buffer.data(), static_cast<std::size_t>(n));
    }
  }
}

void FastbootPeer::Reply(int fd, const std::string& text) {
  ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
}

void FastbootPeer::Handle(int fd, const std::uint8_t* data, std::size_t size) {
  std::unique_lock lock(mutex_);
  if (raw_) {
    messages_.push_back({size, std::string(reinterpret_cast<const char*>(data), size), false});
    return;
  }
  // Looks for a scripted answer and counts as it goes: the counter moves only after the prefix
  // matched, and the equality makes a rule fire once. A lone rule with occurrence 2 lets the first
  // match pass, fires on the second and not on the third. Call it once per command, or the counts
  // run ahead.
  auto rule_for = [&](const std::string& text) -> const Rule* {
    for (const auto& rule : rules_) {
      if (text.compare(0, rule.prefix.size(), rule.prefix) == 0 &&
          ++seen_[rule.prefix + "#" + std::to_string(rule.occurrence)] == rule.occurrence) {
        return &rule;
      }
    }
    return nullptr;
  };
  if (in_data_) {
    messages_.push_back({size, "", true});
    // Bytes past the announced size are counted in the recorded message but not kept: with 100
    // remaining, a 512-byte message adds 100 to pending_.
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(size, remaining_));
    pending_.emplace_back(data, data + take);
    pending_size_ += take;
    remaining_ -= take;
    if (remaining_ == 0) {
      in_data_ = false;
      const Rule* rule = rule_for("<data>");
      if (rule == nullptr) {
        Reply(fd, "OKAY");
      } else if (rule->reply) {
        Reply(fd, *rule->reply);
      }
    }
    // The callback is copied under the lock and called without it, because mutex_ is not recursive
    // and a callback using Messages() would deadlock.
    auto on_data = OnData;
    lock.unlock();
    if (on_data) on_data();
    return;
  }
  const std::string text(reinterpret_cast<const char*>(data), size);
  messages_.push_back({size, text, false});
  if (size == 0) return;  // an empty transfer carries no command
  if (const Rule* rule = rule_for(text)) {
    if (rule->reply) Reply(fd, *rule->reply);
    return;
  }
  auto starts = [&](std::string_view prefix) { return text.rfind(prefix, 0) == 0; };
  // Nine characters of prefix and eight hex digits make 17. After "download:00001000" the next
  // 4096 bytes are data, and the answer is "DATA00001000".
  if (starts("download:") && text.size() == 17) {
    remaining_ = std::strtoull(text.c_str() + 9, nullptr, 16);
    in_data_ = true;
    pending_.clear();
    pending_size_ = 0;
    Reply(fd, "DATA" + text.substr(9));
  } else if (starts("flash:")) {
    stored_[text.substr(6)] = {std::move(pending_), pending_size_, {}};
    pending_.clear();
    Reply(fd, "OKAY");
  } else if (starts("mutilflash4k:") || starts("mutilflash:")) {
    const std::size_t colon = text.find(':');
    // The digit follows the first colon and the name begins two places after the digit:
    // "mutilflash:1:system" gives 1 and "system".
    const int digit = text[colon + 1] - '0';
    auto& stored = stored_[text.substr(colon + 3)];
    // Part 0 starts the partition over, while other digits append to what is there. Downloads of
    // 4096 and 1000 bytes committed as 0 and 1 give size 5096 and parts {0, 1}.
    if (digit == 0) stored = {};
    for (auto& chunk : pending_) stored.chunks.push_back(std::move(chunk));
    pending_.clear();
    stored.size += pending_size_;
    stored.parts.push_back(digit);
    Reply(fd, "OKAY");
  } else if (starts("erase:")) {
    erased_.push_back(text.substr(6));
    Reply(fd, "OKAY");
  } else if (text == "reboot") {
    Reply(fd, "OKAY");
  } else {
    Reply(fd, "FAILunknown command");
  }
}

std::vector<WireMessage> FastbootPeer::Messages() {
  std::lock_guard lock(mutex_);
  return messages_;
}

std::vector<std::string> FastbootPeer::Commands() {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& m : messages_) {
    if (!m.data) out.push_back(m.text);
  }
  return out;
}

std::map<std::string, Partition> FastbootPeer::Partitions() {
  // Hashing runs under the lock, so Handle cannot answer meanwhile; call this when the transfers
  // are over.
  std::lock_guard lock(mutex_);
  std::map<std::string, Partition> out;
  for (const auto& [name, stored] : stored_) {
    out[name] = {stored.size, Finish(DigestOf(stored.chunks).get()), stored.parts};
  }
  return out;
}

std::vector<std::string> FastbootPeer::Erased() {
  std::lock_guard lock(mutex_);
  return erased_;
}

int FastbootPeer::Connections() {
  std::lock_guard lock(mutex_);
  return connections_;
}

int FastbootPeer::Disconnections() {
  std::lock_guard lock(mutex_);
  return disconnections_;
}

namespace {
// Tries up to 1000 times with 5 ms between, about five seconds if `done` is quick. The predicates
// used here lock mutex_, so a caller must not hold it.
bool WaitUntil(const std::function<bool()>& done) {
  for (int i = 0; i < 1000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}
}  // namespace

bool FastbootPeer::WaitForConnections(int n) {
  return WaitUntil([&] { return Connections() >= n; });
}

bool FastbootPeer::WaitForDisconnections(int n) {
  return WaitUntil([&] { return Disconnections() >= n; });
}

bool FastbootPeer::WaitForMessages(std::size_t n) {
  return WaitUntil([&] { return Messages().size() >= n; });
}

// ---- CappedClock ----------------------------------------------------------------------------

std::int64_t CappedClock::NowMs() {
  const auto wall = std::chrono::steady_clock::now() - origin_;
  return static_cast<std::int64_t>(
      static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(wall).count()) *
      pace_);
}

// Program time moves by the wall time slept, not by `d`: at scale 0.01 a 200 ms sleep takes about
// 2 ms, and NowMs advances by that times pace_.
void CappedClock::SleepFor(platform::Millis d) {
  if (d.count() > 0) {
    std::this_thread::sleep_for(std::chrono::nanoseconds(static_cast<std::int64_t>(
        static_cast<double>(std::chrono::nanoseconds(d).count()) * scale_)));
  }
}

// A positive wait becomes the full cap even when it is shorter: 512 ms with a 2 s cap gives 2 s.
// Zero and negative values pass unchanged, so a check without waiting stays one.
std::chrono::nanoseconds CappedClock::ToReal(std::chrono::nanoseconds d) const {
  return d.count() > 0 ? std::chrono::nanoseconds(cap_.load()) : d;
}

std::chrono::nanoseconds CappedClock::FromReal(std::chrono::nanoseconds d) const {
  return std::chrono::nanoseconds(
      static_cast<std::int64_t>(static_cast<double>(d.count()) * pace_));
}

}  // namespace corvane::testing
