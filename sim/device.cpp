/*
 * Runs one simulated modem: pseudo-terminals as serial ports, Unix sockets as USB, SCSI and
 * control nodes, all served by one thread in a poll loop. Input passes from the loop to a parser
 * for its port's role, then to handlers that the protocol modules put in the registry; replies
 * wait in queues with due times until the loop flushes them. Each arrival and departure raises
 * generation_, and code that ran a handler or waited on a timer compares it to learn whether its
 * port or node still exists. Outside callers reach this state through Call.
 */
#include "sim/device.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "platform/clock.h"
#include "sim/composition.h"
#include "sim/port_close_watch.h"

namespace sim {
namespace fs = std::filesystem;
namespace {

// Characters beyond this are dropped until the line ends; the shortened line is still handled as a
// command.
constexpr std::size_t kMaxAtLine = 4096;
// Reads of a serial port's input per wake of the event loop.
constexpr int kReadsPerWake = 16;
// When the log reaches this many entries, Record drops the older half.
constexpr std::size_t kMaxLog = 200000;
// Limit for control input that has not yet seen its newline; ControlInput discards it beyond this.
constexpr std::size_t kMaxControlLine = 65536;

// Gap between the two pieces of a split answer when the fault itself gives no positive delay.
constexpr std::int64_t kSplitDefaultMs = 300;
// How often the ports of a device that has left are looked at until the host has read them.
constexpr std::int64_t kDepartedLookMs = 100;

// The constructor copies this table into the device, so SetIdentity changes one device and leaves
// the defaults as they are for the next.
const std::map<std::string, std::string>& DefaultIdentity() {
  static const std::map<std::string, std::string> kValues = {
      {"manufacturer", "Quillbrook"},
      {"model", "QBM100"},
      {"revision", "QBV1.00"},
      {"version", "QBM100_VRX1.0.0B03"},
      {"gpio", "QBM100"},
      {"imei", "358240051111110"},
      {"sn", "QB1234567890"},
      {"meid", ""},
      {"platform", "0"},
  };
  return kValues;
}

// Whether the terminal behind `fd` holds input that no one has read yet.
bool HasUnreadInput(int fd) {
  // A zero timeout makes this a look without waiting. On a port's slave side the input is what the
  // simulator wrote and the host has still to read.
  pollfd input{fd, POLLIN, 0};
  return ::poll(&input, 1, 0) > 0 && (input.revents & POLLIN) != 0;
}

// Whether the terminal behind `fd` is in exclusive mode.
bool Exclusive(int fd) {
  int exclusive = 0;
  return ::ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0;
}

// Reads errno, so it must be called before anything else can change it.
[[noreturn]] void Fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

sockaddr_un UnixAddress(const fs::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string s = path.string();
  if (s.size() >= sizeof addr.sun_path) {
    throw std::runtime_error("socket path too long: " + s);
  }
  std::memcpy(addr.sun_path, s.c_str(), s.size() + 1);
  return addr;
}

// Creates, binds and listens in one step, non-blocking because the event loop accepts from it. It
// throws on failure, and on success the caller owns the descriptor.
int Listen(const fs::path& path, int type) {
  const int fd = ::socket(AF_UNIX, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) Fail("socket");
  const sockaddr_un addr = UnixAddress(path);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd, 4) != 0) {
    // close may overwrite errno, and Fail below needs the value from bind or listen.
    const int saved = errno;
    ::close(fd);
    errno = saved;
    Fail("bind " + path.string());
  }
  return fd;
}

// Setting the descriptor to -1 makes a second call harmless, so destructors and Stop can use it
// whatever was opened.
void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

std::string Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return std::string(s);
}

// Takes the first word off the front of rest and the spaces around it: "set imei 12" returns "set"
// and leaves "imei 12". With no word left it returns an empty string.
std::string FirstWord(std::string_view& rest) {
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  // find gives npos when no space follows, and min turns that into the full length.
  const auto end = std::min(rest.find(' '), rest.size());
  std::string word(rest.substr(0, end));
  rest.remove_prefix(end);
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  return word;
}

// A backslash followed by r or n becomes CR or LF, and before another character it just
// disappears, so two backslashes give one. A lone backslash at the very end is kept.
std::string Unescape(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      const char c = text[++i];
      out.push_back(c == 'r' ? '\r' : c == 'n' ? '\n' : c);
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

AtCommand ParseAtCommand(std::string text) {
  AtCommand cmd;
  // The name ends at the first '=', '?', quote or space, and the arguments keep that character:
  // "at+cfun=1" becomes name "AT+CFUN" and args "=1". Only the name is upper-cased.
  const auto end = text.find_first_of("=?\" ");
  cmd.name = Upper(std::string_view(text).substr(0, end));
  cmd.args = end == std::string::npos ? std::string() : text.substr(end);
  // Moved last, because the name and the arguments are both cut from text.
  cmd.text = std::move(text);
  return cmd;
}

// Frames an answer as a modem does: info "X" with OK becomes CR LF X CR LF, then CR LF OK CR LF.
// AtLine relies on the final result being 6 bytes long for OK and 9 for ERROR. Final::none gives
// no bytes, even when info is set.
Bytes FormatAnswer(const AtAnswer& a) {
  std::string out;
  if (a.final == AtAnswer::Final::none) return {};
  if (!a.info.empty()) out += "\r\n" + a.info + "\r\n";
  out += a.final == AtAnswer::Final::ok ? "\r\nOK\r\n" : "\r\nERROR\r\n";
  return Bytes(out.begin(), out.end());
}

std::int64_t Now() {
  return platform::NowMs();
}

}  // namespace

// One pseudo-terminal pair posing as a USB serial port. The simulator reads and writes the master
// while the host opens the slave path. Queued output waits in out, and out_offset counts the bytes
// of the front chunk already written. Destroying the port closes the master, which hangs up the
// host's side.
struct Device::SerialPort {
  Role role;
  std::string tty;
  int master = -1;
  // Held open so the master never sees a hang-up while the host has it closed; through it the
  // simulator ends an exclusive mode that the last host process left behind.
  int slave = -1;
  std::string slave_path;
  PortCloseWatch* watch = nullptr;
  int watched = -1;
  std::deque<OutChunk> out;
  std::size_t out_offset = 0;
  std::string line;  // AT: command being received
  bool echo = true;
  bool gone = false;  // unplugged by the command being handled
  std::unique_ptr<HdlcDecoder> decoder;

  ~SerialPort() {
    // The watch must forget the descriptor before it is closed, since the number can be given out
    // again. watch stays null if setting up the port failed before Watch.
    if (watch != nullptr) watch->Unwatch(watched);
    CloseFd(master);
    CloseFd(slave);
  }
};

// listen_fd lives as long as the device is on the bus; conn_fd is the one current opener, or -1.
struct Device::UsbNode {
  fs::path path;
  int listen_fd = -1;
  int conn_fd = -1;
  std::deque<OutChunk> out;
  ~UsbNode() {
    CloseFd(conn_fd);
    CloseFd(listen_fd);
  }
};

// The SCSI generic node: one message is one command's CDB, answered with one status byte.
struct Device::ScsiNode {
  fs::path path;
  int listen_fd = -1;
  int conn_fd = -1;
  ~ScsiNode() {
    CloseFd(conn_fd);
    CloseFd(listen_fd);
  }
};

// A control connection with its unparsed input and unsent output. Setting closing leaves the
// object in place until the loop's turn ends, because the loop's target list still points at it.
struct Device::ControlClient {
  int fd = -1;
  std::string in;
  std::string out;
  bool closing = false;
  ~ControlClient() { CloseFd(fd); }
};

// One enumeration of the device on the bus.
struct Device::Present {
  Enumeration enumeration;
  std::vector<std::unique_ptr<SerialPort>> ports;
  UsbNode usb;
  std::optional<ScsiNode> scsi;
  TreeRecord tree;
};

// Slots keep devices apart: slot 0 starts its device numbers at 1 and slot 1 at 101. Arrive
// increments before use, so the first arrivals get 2 and 102.
Device::Device(Options options)
    : root_(fs::absolute(options.root)),
      slot_(options.slot),
      on_command_(std::move(options.on_command)),
      modules_(MakeProtocols()),
      mode_(options.mode),
      devnum_(100 * options.slot + 1) {
  identity_ = DefaultIdentity();
  // Registration happens here, before Start creates the thread, so the handlers are in place when
  // the first input comes.
  for (auto& m : modules_) m->Register(registry_, *this);
}

Device::~Device() {
  Stop();
}

// The order matters. The control socket and the wake descriptor exist before the loop polls them,
// and Arrive runs on the caller's thread while no device thread can touch the same state. The
// network endpoint comes last, as its lines need the running loop. If a step throws, Stop takes
// away what was made.
void Device::Start() {
  BuildBase(root_, base_);
  control_fd_ = Listen(ControlSocketPath(), SOCK_STREAM);
  base_.Adopt(ControlSocketPath());
  wake_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake_fd_ < 0) Fail("eventfd");
  Arrive(mode_);
  {
    std::lock_guard lock(mutex_);
    // Set before the thread starts, so that work posted from now on is queued and not refused; the
    // loop picks it up on its first turns.
    running_ = true;
  }
  thread_ = std::thread([this] { Loop(); });
  net_at_ = std::make_unique<NetAtEndpoint>(
      [this](std::string line) { return NetworkAtLine(std::move(line)); });
  base_.Dirs(root_ / "net");
  const std::string name = slot_ == 0 ? "device-ip" : "device-ip-" + std::to_string(slot_);
  base_.File(root_ / "net" / name, net_at_->Address() + "\n");
}

// Answers a command that came over the network. Unlike AtLine it adds no echo and takes no faults,
// but it uses the same configured answers and handlers and writes to the same log. A line not
// starting with AT yields an empty string.
std::string Device::NetworkAtLine(std::string line) {
  return Call([&] {
    Record(Channel::at, line);
    if (!Upper(line).starts_with("AT")) return std::string();
    const AtAnswer answer = AnswerFor(ParseAtCommand(std::move(line)));
    const Bytes out = FormatAnswer(answer);
    return std::string(out.begin(), out.end());
  });
}

void Device::Stop() {
  // Its lines run on the device thread, which must still be there while it ends.
  net_at_.reset();
  bool running;
  {
    std::lock_guard lock(mutex_);
    running = running_;
    // Stays false when the thread was not started, so a Stop without a successful Start skips the
    // join and goes straight to the cleanup.
    stopping_ = running;
  }
  if (running) {
    // Wakes the poll, which may otherwise wait without a limit when no timer is set.
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto n = ::write(wake_fd_, &one, sizeof one);
    thread_.join();
    thread_id_ = std::thread::id();
  }
  // Also after a Start that failed half-way: take away whatever it made.
  present_device_.reset();
  departed_.clear();
  present_ = false;
  control_clients_.clear();
  CloseFd(control_fd_);
  CloseFd(wake_fd_);
  base_.Remove();
}

// Queues work for the device thread. It returns false, without keeping fn, when the loop is not
// running, so the caller learns that the work will not be done.
bool Device::TryPost(std::function<void()> fn) {
  {
    std::lock_guard lock(mutex_);
    if (!running_) return false;
    posted_.push_back(std::move(fn));
  }
  // Written after the push, so the wake finds the work in the queue. The descriptor adds up
  // writes, and several posts may share one wake.
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto n = ::write(wake_fd_, &one, sizeof one);
  return true;
}

void Device::RunPosted() {
  std::vector<std::function<void()>> work;
  {
    std::lock_guard lock(mutex_);
    // Swapping the queue out lets the work run without the lock, so it may post again; what it
    // posts waits for the next wake.
    work.swap(posted_);
  }
  for (auto& fn : work) fn();
}

void Device::After(std::int64_t delay_ms, std::function<void()> fn) {
  timers_.emplace(Now() + delay_ms, std::move(fn));
}

void Device::RunDueTimers() {
  while (!timers_.empty() && timers_.begin()->first <= Now()) {
    // The callback is moved out and its entry erased before the call, because the callback may add
    // timers itself. One added with no delay can still run in this same loop.
    auto fn = std::move(timers_.begin()->second);
    timers_.erase(timers_.begin());
    fn();
  }
}

// ---------------------------------------------------------------------------------------------
// Presence on the bus

void Device::Arrive(Mode mode) {
  Leave();
  // Flips between the slot's two USB ports: slot 0 uses "1-1" and "1-2", slot 1 "1-3" and "1-4".
  // The request holds for one arrival and then falls back to same.
  if (return_ == Return::other) busid_index_ ^= 1;
  return_ = Return::same;
  mode_ = mode;
  auto p = std::make_unique<Present>();
  const Composition& c = CompositionOf(mode);
  p->enumeration.composition = &c;
  p->enumeration.busid = "1-" + std::to_string(2 * slot_ + 1 + busid_index_);
  p->enumeration.devnum = ++devnum_;
  // Ten numbers per slot keep names apart: slot 1 in normal mode has ttyUSB10, ttyUSB11 and
  // ttyUSB12.
  int tty_number = 10 * slot_;
  for (const UsbInterface& i : c.interfaces) {
    if (!i.role) continue;
    auto port = std::make_unique<SerialPort>();
    port->role = *i.role;
    port->tty = "ttyUSB" + std::to_string(tty_number++);
    port->master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (port->master < 0 || ::grantpt(port->master) != 0 || ::unlockpt(port->master) != 0) {
      Fail("pseudo-terminal");
    }
    char name[128];
    if (::ptsname_r(port->master, name, sizeof name) != 0) Fail("ptsname");
    port->slave_path = name;
    port->slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (port->slave < 0) Fail("open " + port->slave_path);
    // Raw mode stops the terminal from echoing or translating bytes, which would corrupt binary
    // diagnostics frames.
    termios t{};
    ::tcgetattr(port->slave, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(port->slave, TCSANOW, &t);
    port->watched = closes_.Watch(port->slave_path, port->slave);
    port->watch = &closes_;
    if (port->role == Role::diag) {
      // The port is on the heap, so this pointer stays good when its unique_ptr moves into the
      // list. The decoder belongs to the port and cannot outlive it.
      SerialPort* raw = port.get();
      port->decoder = std::make_unique<HdlcDecoder>(
          [this, raw](std::span<const std::uint8_t> payload) { DiagFrame(*raw, payload); },
          [this](HdlcDecoder::Reject r, std::span<const std::uint8_t> frame) {
            // Indexed by the Reject value, so the texts must stay in the order of that
            // enumeration.
            static constexpr const char* kWhy[] = {"short frame", "bad crc", "long frame"};
            Record(Channel::diag,
                   std::string("! ") + kWhy[static_cast<int>(r)] + " " +
                       HexText(frame.first(std::min<std::size_t>(frame.size(), 64))));
          });
    }
    p->enumeration.ports.push_back({port->role, port->tty, port->slave_path});
    p->ports.push_back(std::move(port));
  }
  p->enumeration.scsi = slot_;
  // Every node is bound before the sysfs entries appear, so whoever finds those can open each
  // node at once; leaving takes the entries away first (the record goes in reverse).
  if (std::any_of(c.interfaces.begin(), c.interfaces.end(),
                  [](const UsbInterface& i) { return i.scsi_type.has_value(); })) {
    auto& scsi = p->scsi.emplace();
    scsi.path = root_ / ScsiGenericNodePath(p->enumeration.scsi);
    scsi.listen_fd = Listen(scsi.path, SOCK_SEQPACKET);
    p->tree.Adopt(scsi.path);
  }
  p->usb.path = root_ / UsbNodePath(p->enumeration.bus, p->enumeration.devnum);
  p->usb.listen_fd = Listen(p->usb.path, SOCK_SEQPACKET);
  p->tree.Adopt(p->usb.path);
  BuildDevice(root_, p->enumeration, p->tree);
  // From here the device counts as present. The generation rises before the modules hear of the
  // arrival, so what they schedule in OnArrive carries the new number.
  present_device_ = std::move(p);
  present_ = true;
  ++generation_;
  for (auto& m : modules_) m->OnArrive(mode);
}

// Takes the device off the bus and destroys its ports and nodes; without a device it does nothing.
// With Unread::kept, ports whose output the host has not read move to departed_ and hang up later.
void Device::Leave(Unread unread) {
  if (!present_device_) return;
  // Nodes go first, as the kernel takes them away; then the ports hang up.
  present_device_->tree.Remove();
  if (unread == Unread::kept) {
    for (auto& port : present_device_->ports) {
      // Moving leaves a null pointer in the list, which is harmless only because the whole Present
      // is destroyed just below. Chunks still queued in out are not sent any more, as the loop
      // flushes present ports alone.
      if (HasUnreadInput(port->slave)) departed_.push_back(std::move(port));
    }
    // The flag keeps a single chain of look timers running, however many departures overlap.
    if (!departed_.empty() && !looking_at_departed_) LookAtDeparted();
  }
  present_device_.reset();
  present_ = false;
  ++generation_;
  for (auto& m : modules_) m->OnLeave();
}

void Device::LookAtDeparted() {
  // Erasing a port closes its master, and that is the hang-up the host was meant to see after its
  // last read.
  std::erase_if(departed_, [](const auto& port) { return !HasUnreadInput(port->slave); });
  looking_at_departed_ = !departed_.empty();
  if (looking_at_departed_) After(kDepartedLookMs, [this] { LookAtDeparted(); });
}

// Handles ports that the host has closed. A departed port is dropped. A port in exclusive mode has
// that mode ended, because the slave the simulator holds open prevents the last close that would
// normally end it.
void Device::TakePortsLetGo() {
  const auto departed = [this](int held) {
    return std::ranges::any_of(departed_, [&](const auto& port) { return port->slave == held; });
  };
  const auto let_go =
      closes_.TakeLetGo([&](int held) { return departed(held) || Exclusive(held); });
  for (const int held : let_go) {
    if (departed(held)) {
      // The host let go of it unread: nothing is left to hang up.
      std::erase_if(departed_, [&](const auto& port) { return port->slave == held; });
    } else {
      // What a real port's last close does.
      ::ioctl(held, TIOCNXCL);
    }
  }
}

// Schedules the restart in two timers: leave after leave_ms, then arrive boot_ms after that. With
// 100 and 500, the device is back about 600 ms after the call. Each timer checks the generation it
// started from, so an unplug or mode change in between cancels the rest.
void Device::Restart(Mode next, std::int64_t leave_ms, std::int64_t boot_ms) {
  const int gen = generation_;
  After(leave_ms, [this, gen, next, boot_ms] {
    if (gen != generation_) return;  // unplugged or moved by a test meanwhile
    // A real modem answers, then leaves, and by then its host has long read the answer. At the
    // tests' pace the host may not have run yet, and the port's hang-up would take the answer
    // with it: the ports wait for the host to read what they hold, and then hang up.
    Leave(Unread::kept);
    mode_ = next;
    // Read after Leave, which raised the generation; the number from before would cancel every
    // arrival.
    const int away = generation_;
    After(boot_ms, [this, away, next] {
      if (away != generation_) return;
      // A device told never to return stays away this once. mode_ already holds the next mode, so
      // a later plug brings it up in that mode.
      if (return_ == Return::never) {
        return_ = Return::same;
        return;
      }
      Arrive(next);
    });
  });
}

void Device::DoUnplug() {
  Leave();
}

void Device::Disconnect() {
  // Deferred: the caller may be running inside the port or node that leaving destroys.
  if (present_device_) {
    // Until the timer runs, gone keeps the diagnostics port from handling or queueing anything
    // more.
    for (auto& p : present_device_->ports) p->gone = true;
  }
  // The check skips the unplug if the device has already left or come back by the time the timer
  // runs.
  const int gen = generation_;
  After(0, [this, gen] {
    if (gen == generation_) DoUnplug();
  });
}

void Device::DoPlug() {
  // mode_ survives an unplug, so the device returns in the mode it had. When it is present
  // already, nothing happens.
  if (!present_device_) Arrive(mode_);
}

void Device::DoSetMode(Mode mode) {
  Arrive(mode);
}

// ---------------------------------------------------------------------------------------------
// Event loop

void Device::Loop() {
  thread_id_ = std::this_thread::get_id();
  std::vector<pollfd> fds;
  enum class Kind {
    wake,
    control_listen,
    control_client,
    port,
    port_close,
    usb_listen,
    usb_conn,
    scsi_listen,
    scsi_conn
  };
  struct Target {
    Kind kind;
    void* object;
  };
  std::vector<Target> targets;
  for (;;) {
    RunDueTimers();
    // Here -1 means nothing is due, and the poll may then wait without a limit.
    std::int64_t next_due = timers_.empty() ? -1 : timers_.begin()->first;
    auto consider = [&](std::int64_t due) {
      if (next_due < 0 || due < next_due) next_due = due;
    };
    fds.clear();
    targets.clear();
    auto add = [&](int fd, short events, Kind kind, void* object) {
      fds.push_back({fd, events, 0});
      targets.push_back({kind, object});
    };
    add(wake_fd_, POLLIN, Kind::wake, nullptr);
    add(control_fd_, POLLIN, Kind::control_listen, nullptr);
    if (closes_.fd() >= 0) add(closes_.fd(), POLLIN, Kind::port_close, nullptr);
    for (auto& c : control_clients_) {
      // Output a client has not taken yet asks for POLLOUT, which brings ControlInput back to send
      // the rest.
      add(c->fd, static_cast<short>(POLLIN | (c->out.empty() ? 0 : POLLOUT)), Kind::control_client,
          c.get());
    }
    if (present_device_) {
      for (auto& port : present_device_->ports) {
        const bool blocked = FlushSerial(*port);
        // A blocked port waits for POLLOUT instead of a time. Its front chunk is already due, and
        // counting it would make the timeout zero and the loop spin.
        if (!port->out.empty() && !blocked) consider(port->out.front().due_ms);
        add(port->master, static_cast<short>(POLLIN | (blocked ? POLLOUT : 0)), Kind::port,
            port.get());
      }
      UsbNode& usb = present_device_->usb;
      add(usb.listen_fd, POLLIN, Kind::usb_listen, nullptr);
      if (usb.conn_fd >= 0) {
        const bool blocked = FlushUsb();
        if (!usb.out.empty() && !blocked) consider(usb.out.front().due_ms);
        add(usb.conn_fd, static_cast<short>(POLLIN | (blocked ? POLLOUT : 0)), Kind::usb_conn,
            nullptr);
      }
      if (const auto& scsi = present_device_->scsi) {
        add(scsi->listen_fd, POLLIN, Kind::scsi_listen, nullptr);
        if (scsi->conn_fd >= 0) add(scsi->conn_fd, POLLIN, Kind::scsi_conn, nullptr);
      }
    }
    int timeout = -1;
    if (next_due >= 0) {
      const auto left = std::max<std::int64_t>(0, next_due - Now());
      // Delays are in the simulator's clock, so the wait is converted to real time. Rounding up
      // avoids waking just before the due time and polling again with zero. A wait above 60000 ms
      // is cut, and the next turn computes the remainder.
      const auto real = platform::clock().ToReal(std::chrono::milliseconds(left));
      timeout = static_cast<int>(std::min<std::int64_t>(
          std::chrono::ceil<std::chrono::milliseconds>(real).count(), 60000));
    }
    if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) Fail("poll");

    // Taken before the events are handled: once one of them changes the generation, the port and
    // node pointers later in the list are stale. Control clients are not affected, as they are
    // removed after this loop.
    const int gen = generation_;
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      if (generation_ != gen &&
          (targets[i].kind == Kind::port || targets[i].kind == Kind::usb_conn ||
           targets[i].kind == Kind::usb_listen || targets[i].kind == Kind::scsi_listen ||
           targets[i].kind == Kind::scsi_conn)) {
        continue;  // the device left or came back: these descriptors are gone
      }
      switch (targets[i].kind) {
        case Kind::wake: {
          std::uint64_t v;
          // One read resets the counter to zero, whatever number of posts raised it.
          [[maybe_unused]] const auto n = ::read(wake_fd_, &v, sizeof v);
          bool stop;
          {
            std::lock_guard lock(mutex_);
            stop = stopping_;
          }
          // On stopping, work runs twice. The first pass takes what is queued; then running_ turns
          // false, so TryPost refuses more; the second pass takes what slipped in between, so that
          // no accepted work is left behind.
          RunPosted();
          if (stop) {
            std::lock_guard lock(mutex_);
            running_ = false;
          }
          if (stop) {
            RunPosted();
            return;
          }
          break;
        }
        case Kind::control_listen:
          AcceptControl();
          break;
        case Kind::control_client:
          ControlInput(*static_cast<ControlClient*>(targets[i].object));
          break;
        case Kind::port: {
          auto& port = *static_cast<SerialPort*>(targets[i].object);
          if (fds[i].revents & POLLIN) {
            // What is already waiting is taken without another poll (the line discipline hands
            // out 4095 bytes a read), up to a bound that keeps the other descriptors served; a
            // device that left with the input ends it.
            std::uint8_t buf[4096];
            for (int reads = 0; reads < kReadsPerWake && generation_ == gen; ++reads) {
              const ssize_t n = ::read(port.master, buf, sizeof buf);
              if (n <= 0) break;
              PortInput(port, std::span(buf, static_cast<std::size_t>(n)));
              // An answer goes out as soon as it is built, before the next turn's timers run:
              // work that a module put off until after its answer then overlaps the host's
              // next step.
              if (generation_ == gen && !port.out.empty()) FlushSerial(port);
            }
          }
          break;
        }
        case Kind::port_close:
          TakePortsLetGo();
          break;
        case Kind::usb_listen:
          UsbAccept();
          break;
        case Kind::usb_conn:
          UsbInput((fds[i].revents & (POLLHUP | POLLERR)) != 0);
          break;
        case Kind::scsi_listen:
          ScsiAccept();
          break;
        case Kind::scsi_conn:
          ScsiInput((fds[i].revents & (POLLHUP | POLLERR)) != 0);
          break;
      }
    }
    // Done after the handling, since the target list holds raw pointers to these clients.
    control_clients_.remove_if([](const auto& c) { return c->closing && c->out.empty(); });
  }
}

// Writes the chunks that are due, front first, and returns true only when the terminal takes no
// more for now. out_offset keeps the place in a half-written chunk for the next call. A chunk not
// yet due holds back those behind it, which keeps the output in order.
bool Device::FlushSerial(SerialPort& port) {
  while (!port.out.empty() && port.out.front().due_ms <= Now()) {
    OutChunk& c = port.out.front();
    while (port.out_offset < c.bytes.size()) {
      const ssize_t n =
          ::write(port.master, c.bytes.data() + port.out_offset, c.bytes.size() - port.out_offset);
      if (n < 0) {
        if (errno == EAGAIN || errno == EINTR) return true;
        port.out.clear();  // the line is gone
        port.out_offset = 0;
        return false;
      }
      port.out_offset += static_cast<std::size_t>(n);
    }
    port.out.pop_front();
    port.out_offset = 0;
  }
  return false;
}

bool Device::FlushUsb() {
  UsbNode& usb = present_device_->usb;
  while (!usb.out.empty() && usb.out.front().due_ms <= Now()) {
    const Bytes& m = usb.out.front().bytes;
    // A sequenced-packet message goes out whole or not at all, so no offset is kept. After an
    // error other than a full or interrupted send, the message is dropped.
    const ssize_t n = ::send(usb.conn_fd, m.data(), m.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
    usb.out.pop_front();
  }
  return false;
}

// ---------------------------------------------------------------------------------------------
// Serial ports

void Device::PortInput(SerialPort& port, std::span<const std::uint8_t> bytes) {
  switch (port.role) {
    case Role::terminal:
      return;  // nothing listens behind the terminal port
    case Role::diag:
      if (const SerialHandler* h = registry_.FindSerial(mode_)) {
        if (!port.gone) (*h)(bytes);
        return;
      }
      port.decoder->Feed(bytes);
      return;
    case Role::at:
      for (std::uint8_t b : bytes) {
        // CR and LF each end a line. For CR LF, the LF finds an empty line and is skipped, so the
        // command runs once.
        if (b == '\r' || b == '\n') {
          std::string line = Trim(port.line);
          port.line.clear();
          if (!line.empty()) {
            const int gen = generation_;
            AtLine(port, std::move(line));
            if (gen != generation_) return;  // the port went away with the device
          }
        } else if (port.line.size() < kMaxAtLine) {
          port.line.push_back(static_cast<char>(b));
        }
      }
      return;
  }
}

// Queues an answer, with the timing its fault asks for. A slow fault delays all of it. A split
// fault makes two chunks: 10 bytes with split_at 4 give 4 now and 6 after the gap. Empty answers
// queue nothing.
void Device::Deliver(SerialPort& port, Bytes bytes, const std::optional<Fault>& fault,
                     std::size_t split_at) {
  if (bytes.empty()) return;
  std::int64_t due = Now();
  if (fault && fault->kind == FaultKind::slow) due += fault->delay_ms;
  if (fault && fault->kind == FaultKind::split) {
    // Keeps a byte on each side when there are two or more: for 4 bytes, a split at 0 becomes 1
    // and at 4 becomes 3. A single byte stays whole, with no tail.
    split_at = std::clamp<std::size_t>(split_at, 1, bytes.size() - (bytes.size() > 1 ? 1 : 0));
    Bytes tail(bytes.begin() + static_cast<std::ptrdiff_t>(split_at), bytes.end());
    bytes.resize(split_at);
    port.out.push_back({due, std::move(bytes)});
    if (!tail.empty()) {
      const std::int64_t gap = fault->delay_ms > 0 ? fault->delay_ms : kSplitDefaultMs;
      port.out.push_back({due + gap, std::move(tail)});
    }
    return;
  }
  port.out.push_back({due, std::move(bytes)});
}

// A configured answer wins over the modules. The whole upper-cased text is tried before the bare
// name, so an entry for "AT+CFUN=1" beats one for "AT+CFUN". A command nobody knows gets a plain
// OK.
AtAnswer Device::AnswerFor(const AtCommand& cmd) {
  auto configured = at_answers_.find(Upper(cmd.text));
  if (configured == at_answers_.end()) configured = at_answers_.find(cmd.name);
  if (configured != at_answers_.end()) {
    const std::string& reply = configured->second;
    if (reply == "OK") return AtAnswer::Ok();
    if (reply == "ERROR") return AtAnswer::Error();
    if (reply == "NONE") return AtAnswer::None();
    return AtAnswer::Ok(Unescape(reply));
  }
  if (const AtHandler* h = registry_.FindAt(cmd.name)) return (*h)(cmd);
  return AtAnswer::Ok();
}

// Handles one complete AT line: log it, take its fault, build echo and answer, queue both as one
// delivery. The port may be destroyed on the way, by an unplug fault or by a handler, so callers
// must compare the generation before using it again.
void Device::AtLine(SerialPort& port, std::string line) {
  Record(Channel::at, line);
  const auto fault = TakeFault(Channel::at, line);
  if (fault && fault->kind == FaultKind::no_reply) return;
  if (fault && fault->kind == FaultKind::unplug) {
    DoUnplug();
    return;
  }
  // Built before the command runs, so ATE0 is itself still echoed and the change counts from the
  // next line.
  std::string echo = port.echo ? line + "\r" : std::string();
  if (!Upper(line).starts_with("AT")) {
    // A line that is not an AT command gets its echo back, and no result.
    Deliver(port, Bytes(echo.begin(), echo.end()), fault, echo.size());
    return;
  }
  const AtCommand cmd = ParseAtCommand(std::move(line));
  AtAnswer answer;
  if (fault && fault->kind == FaultKind::error) {
    answer = AtAnswer::Error();
  } else if (cmd.name == "ATE" || cmd.name == "ATE0" || cmd.name == "ATE1") {
    // ATE1 turns the echo on; ATE and ATE0 both turn it off.
    port.echo = cmd.name == "ATE1";
  } else {
    const int gen = generation_;
    answer = AnswerFor(cmd);
    if (gen != generation_) return;
  }
  Bytes out(echo.begin(), echo.end());
  const Bytes body = FormatAnswer(answer);
  // A split answer breaks just before its final result, so the first piece holds no "OK".
  std::size_t split_at = out.size() + body.size() / 2;
  if (answer.final != AtAnswer::Final::none) {
    const std::size_t final_len = answer.final == AtAnswer::Final::ok ? 6 : 9;
    // For "AT" with echo, 3 bytes of echo and 6 of OK make 9, and the split falls at 3.
    split_at = out.size() + body.size() - final_len;
  }
  out.insert(out.end(), body.begin(), body.end());
  Deliver(port, std::move(out), fault, split_at);
}

// Handles one decoded diagnostics payload. Its hex text serves both as the log entry and as the
// key that faults match. The reply is then damaged where a fault asks for it, encoded, and queued.
void Device::DiagFrame(SerialPort& port, std::span<const std::uint8_t> payload) {
  if (port.gone) return;
  const std::string key = HexText(payload);
  Record(Channel::diag, key);
  const auto fault = TakeFault(Channel::diag, key);
  if (fault && fault->kind == FaultKind::no_reply) return;
  if (fault && fault->kind == FaultKind::unplug) {
    Disconnect();  // the decoder calling us belongs to the port
    return;
  }
  Bytes reply;
  if (fault && fault->kind == FaultKind::nak) {
    reply = DiagBadCommand(payload);
  } else if (const DiagHandler* h = registry_.FindDiag(payload)) {
    const int gen = generation_;
    reply = (*h)(payload);
    // If the handler made the device leave, the port reference is dead and the reply is dropped.
    if (gen != generation_) return;
  } else {
    reply = DiagBadCommand(payload);
  }
  if (reply.empty()) return;
  // Changed before encoding, so the frame carries a valid checksum over the wrong byte, unlike
  // with bad_crc.
  if (fault && fault->kind == FaultKind::wrong_byte) ++reply[0];
  Bytes frame;
  if (registry_.RepliesWithLeadingFlag(payload)) frame.push_back(kHdlcFlag);
  const Bytes encoded = HdlcEncode(reply, fault && fault->kind == FaultKind::bad_crc);
  frame.insert(frame.end(), encoded.begin(), encoded.end());
  if (fault && fault->kind == FaultKind::short_reply)
    frame.resize(frame.size() - ShortCut(*fault, frame.size()));
  // Computed on its own line because the call below moves frame, and arguments have no fixed order
  // of evaluation.
  const std::size_t half = frame.size() / 2;
  Deliver(port, std::move(frame), fault, half);
}

// ---------------------------------------------------------------------------------------------
// USB node

void Device::UsbAccept() {
  UsbNode& usb = present_device_->usb;
  const int fd = ::accept4(usb.listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) return;
  // One opener at a time, as a claimed interface; a new opener takes the device over.
  CloseFd(usb.conn_fd);
  // Messages queued for the previous opener must not reach the new one.
  usb.out.clear();
  usb.conn_fd = fd;
  if (const UsbHandler* h = registry_.FindUsb(mode_); h && h->on_connect) h->on_connect();
}

void Device::UsbInput(bool hangup) {
  UsbNode& usb = present_device_->usb;
  // Peeking with MSG_TRUNC returns the full length of the next message without taking it, so the
  // buffer can be sized to fit and nothing is cut off.
  const ssize_t size = ::recv(usb.conn_fd, nullptr, 0, MSG_PEEK | MSG_TRUNC | MSG_DONTWAIT);
  if (size < 0) {
    if (errno != EAGAIN && errno != EINTR) {
      CloseFd(usb.conn_fd);
    }
    return;
  }
  Bytes message(static_cast<std::size_t>(size));
  const ssize_t n = ::recv(usb.conn_fd, message.data(), message.size(), MSG_DONTWAIT);
  if (n < 0) return;
  // A read of zero bytes alone could be an empty message; together with the hang-up it means the
  // host closed. Without the hang-up, the empty message goes to the handler.
  if (n == 0 && hangup) {
    CloseFd(usb.conn_fd);
    usb.out.clear();
    return;
  }
  if (const UsbHandler* h = registry_.FindUsb(mode_); h && h->on_message) h->on_message(message);
}

// ---------------------------------------------------------------------------------------------
// SCSI generic node

void Device::ScsiAccept() {
  ScsiNode& scsi = *present_device_->scsi;
  const int fd = ::accept4(scsi.listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) return;
  // One opener at a time, as on the USB node; a new opener takes over.
  CloseFd(scsi.conn_fd);
  scsi.conn_fd = fd;
}

void Device::ScsiInput(bool hangup) {
  ScsiNode& scsi = *present_device_->scsi;
  const ssize_t size = ::recv(scsi.conn_fd, nullptr, 0, MSG_PEEK | MSG_TRUNC | MSG_DONTWAIT);
  if (size < 0) {
    if (errno != EAGAIN && errno != EINTR) CloseFd(scsi.conn_fd);
    return;
  }
  Bytes cdb(static_cast<std::size_t>(size));
  const ssize_t n = ::recv(scsi.conn_fd, cdb.data(), cdb.size(), MSG_DONTWAIT);
  if (n < 0) return;
  if (n == 0 && hangup) {
    CloseFd(scsi.conn_fd);
    return;
  }
  const int gen = generation_;
  const ScsiHandler* h = registry_.FindScsi();
  // Without a registered handler, every command fails with a check condition.
  const std::uint8_t status = h ? (*h)(cdb) : kScsiCheckCondition;
  // The handler may have taken the device off the bus, and the node with it.
  if (gen != generation_) return;
  // The host waits for each status before its next command, so the socket never holds more.
  [[maybe_unused]] const auto sent = ::send(scsi.conn_fd, &status, 1, MSG_DONTWAIT | MSG_NOSIGNAL);
}

// Lets a module send bytes on its own, outside a reply. They go to the first diagnostics port that
// is not gone; with no such port they are dropped.
void Device::SerialSend(Bytes bytes, std::int64_t delay_ms) {
  if (!present_device_ || bytes.empty()) return;
  for (auto& port : present_device_->ports) {
    if (port->role != Role::diag || port->gone) continue;
    std::int64_t due = Now() + delay_ms;
    // Not earlier than the chunk queued last, so due times do not run backwards behind it.
    if (!port->out.empty()) due = std::max(due, port->out.back().due_ms);
    port->out.push_back({due, std::move(bytes)});
    return;
  }
}

void Device::UsbSend(Bytes message, std::int64_t delay_ms) {
  // With no host connected the message is dropped, not kept for the next opener.
  if (!present_device_ || present_device_->usb.conn_fd < 0) return;
  present_device_->usb.out.push_back({Now() + delay_ms, std::move(message)});
}

// ---------------------------------------------------------------------------------------------
// Host services

std::string Device::Identity(std::string_view key) const {
  const auto it = identity_.find(std::string(key));
  // An unknown key reads as an empty string, so callers cannot tell it from a value that is empty.
  return it == identity_.end() ? std::string() : it->second;
}

void Device::SetIdentity(std::string key, std::string value) {
  identity_[std::move(key)] = std::move(value);
}

// For modules whose commands do not come through AtLine or DiagFrame: it records the text and
// takes a matching fault, which the module must then apply itself.
std::optional<Fault> Device::Command(Channel channel, std::string_view text) {
  Record(channel, std::string(text));
  return TakeFault(channel, text);
}

std::optional<Fault> Device::TakeFault(Channel channel, std::string_view key) {
  auto fault = faults_.Take(channel, key);
  // Called for each command that looks for a fault, also when none matches; the argument is then
  // empty.
  if (on_command_) on_command_(fault);
  return fault;
}

void Device::FirmwareWritten(std::string_view partition) {
  for (auto& m : modules_) m->OnFirmwareWritten(partition);
}

void Device::Record(Channel channel, std::string text) {
  if (!logging_) return;
  // Dropping half at once keeps the cost low, as erasing one entry at the front would shift all
  // the others on every record. At 200000 entries, the newest 100000 remain.
  if (log_.size() >= kMaxLog) log_.erase(log_.begin(), log_.begin() + kMaxLog / 2);
  log_.emplace_back(channel, std::move(text));
}

// ---------------------------------------------------------------------------------------------
// Control

void Device::AcceptControl() {
  const int fd = ::accept4(control_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) return;
  auto c = std::make_unique<ControlClient>();
  c->fd = fd;
  control_clients_.push_back(std::move(c));
}

// Serves a client when it has input or when its socket can take more output. Each complete line
// gets one reply line, in order; a partial line stays in the buffer for the next read.
void Device::ControlInput(ControlClient& c) {
  char buf[4096];
  const ssize_t n = ::recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
  // End of stream or a real error. Clearing the output matters, since the loop removes a closing
  // client only when nothing is left to send.
  if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
    c.closing = true;
    c.out.clear();
    return;
  }
  if (n > 0) c.in.append(buf, static_cast<std::size_t>(n));
  for (auto nl = c.in.find('\n'); nl != std::string::npos; nl = c.in.find('\n')) {
    const std::string line = c.in.substr(0, nl);
    c.in.erase(0, nl + 1);
    c.out += ControlLine(Trim(line)) + "\n";
  }
  if (c.in.size() > kMaxControlLine) {
    c.in.clear();
    c.out += "ERROR line too long\n";
  }
  while (!c.out.empty()) {
    const ssize_t w = ::send(c.fd, c.out.data(), c.out.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    // What the socket does not take stays in out and is sent on a later turn.
    if (w <= 0) break;
    c.out.erase(0, static_cast<std::size_t>(w));
  }
}

DeviceState Device::StateNow() const {
  DeviceState s;
  s.present = present_device_ != nullptr;
  s.mode = mode_;
  // An absent device reports just its mode, which is the one a plug would bring back.
  if (!present_device_) return s;
  s.busid = present_device_->enumeration.busid;
  for (const auto& p : present_device_->ports)
    s.ports.push_back({p->role, p->tty, root_ / "dev" / p->tty});
  s.usb_node = present_device_->usb.path;
  if (present_device_->scsi) s.sg_node = present_device_->scsi->path;
  return s;
}

std::string Device::StateLine() {
  const DeviceState s = StateNow();
  if (!s.present) return "absent " + std::string(Name(s.mode));
  std::string out = std::string(Name(s.mode)) + " busid " + s.busid;
  for (const auto& p : s.ports) {
    out += " " + std::string(Name(p.role)) + " " + p.tty + " " + p.node.string();
  }
  out += " usb " + s.usb_node.string();
  return out;
}

// Runs one control command and returns its reply without the newline. Replies start with OK or
// ERROR, apart from state, which returns the state line, and module commands, which form their
// own. Lists are separated by tabs, so that a reply fits on one line.
std::string Device::ControlLine(std::string_view line) {
  std::string_view rest = line;
  const std::string word = FirstWord(rest);
  if (word.empty()) return "ERROR empty command";
  if (word == "state") return StateLine();
  if (word == "mode") {
    const auto m = ParseMode(rest);
    if (!m) return "ERROR unknown mode";
    DoSetMode(*m);
    return "OK";
  }
  if (word == "unplug") {
    DoUnplug();
    return "OK";
  }
  if (word == "plug") {
    DoPlug();
    return "OK";
  }
  if (word == "return") {
    if (rest == "same")
      return_ = Return::same;
    else if (rest == "other")
      return_ = Return::other;
    else if (rest == "never")
      return_ = Return::never;
    else
      return "ERROR return takes same, other or never";
    return "OK";
  }
  if (word == "fault") {
    if (rest == "clear") {
      faults_.Clear();
      return "OK";
    }
    if (rest.empty() || rest == "list") {
      std::string out = "OK";
      for (const auto& d : faults_.Describe()) out += "\t" + d;
      return out;
    }
    std::string error;
    auto f = ParseFault(rest, &error);
    if (!f) return "ERROR " + error;
    faults_.Add(std::move(*f));
    return "OK";
  }
  if (word == "log") {
    if (rest == "clear") {
      log_.clear();
      return "OK";
    }
    if (rest == "off" || rest == "on") {
      // A long run (a benchmark) keeps no text of what it sent; what was kept stays readable.
      logging_ = rest == "on";
      return "OK";
    }
    const auto channel = ParseChannel(rest);
    if (!channel) return "ERROR log takes at, diag, fastboot, clear, off or on";
    std::string out = "OK";
    for (const auto& [c, text] : log_) {
      if (c == *channel) out += "\t" + text;
    }
    return out;
  }
  if (word == "identity") {
    const std::string verb = FirstWord(rest);
    const std::string key = FirstWord(rest);
    // Checked before the verb, so a missing key and an unknown verb give the same usage text.
    if (key.empty()) return "ERROR identity get KEY | identity set KEY VALUE";
    if (verb == "get") return "OK " + Identity(key);
    if (verb == "set") {
      SetIdentity(key, std::string(rest));
      return "OK";
    }
    return "ERROR identity get KEY | identity set KEY VALUE";
  }
  if (word == "at-answer") {
    if (rest == "clear") {
      at_answers_.clear();
      return "OK";
    }
    const std::string command = FirstWord(rest);
    if (command.empty() || rest.empty()) return "ERROR at-answer COMMAND REPLY";
    // Stored upper-cased, because AnswerFor looks up upper-cased text. The reply keeps its case:
    // "OK" is a result, while "ok" would be sent as information text.
    at_answers_[Upper(Unescape(command))] = std::string(rest);
    return "OK";
  }
  if (word == "help") {
    std::string out =
        "OK state\tmode normal|bootloader|storage|phone|download|qdloader\tunplug\tplug\treturn "
        "same|other|never"
        "\tfault CHANNEL KIND[:ARG] NTH|* [MATCH]\tfault clear|list\tlog "
        "at|diag|fastboot|clear|off|on"
        "\tidentity get KEY\tidentity set KEY VALUE\tat-answer COMMAND OK|ERROR|NONE|TEXT"
        "\tat-answer clear";
    for (const auto& h : registry_.ControlHelp()) out += "\t" + h;
    return out;
  }
  // Built-in words are matched first, so a module's command with the same name would not be
  // reached.
  if (const ControlHandler* h = registry_.FindControl(word)) return (*h)(rest);
  return "ERROR unknown command " + word;
}

// ---------------------------------------------------------------------------------------------
// Thread-safe API

std::string Device::Control(std::string_view line) {
  // Runs on the device thread like a line from the control socket, so both see the same state and
  // get the same replies.
  return Call([&] { return ControlLine(Trim(line)); });
}
DeviceState Device::State() {
  return Call([&] { return StateNow(); });
}
void Device::SetMode(Mode mode) {
  Call([&] { DoSetMode(mode); });
}
void Device::Unplug() {
  Call([&] { DoUnplug(); });
}
void Device::Plug() {
  Call([&] { DoPlug(); });
}
void Device::AddFault(Fault fault) {
  Call([&] { faults_.Add(std::move(fault)); });
}
void Device::ClearFaults() {
  Call([&] { faults_.Clear(); });
}
void Device::SetReturn(Return r) {
  // Takes effect at the next arrival or restart, and is then reset to same.
  Call([&] { return_ = r; });
}
std::vector<std::string> Device::Log(Channel channel) {
  // The matching entries are copied on the device thread, so the caller's list does not change as
  // more commands come in.
  return Call([&] {
    std::vector<std::string> out;
    for (const auto& [c, text] : log_) {
      if (c == channel) out.push_back(text);
    }
    return out;
  });
}
void Device::ClearLog() {
  Call([&] { log_.clear(); });
}
std::string Device::GetIdentity(std::string key) {
  return Call([&] { return Identity(key); });
}
void Device::PutIdentity(std::string key, std::string value) {
  Call([&] { SetIdentity(std::move(key), std::move(value)); });
}
void Device::SetAtAnswer(std::string command, std::string reply) {
  // The command is taken literally here, whereas the control command at-answer unescapes it first.
  // Setting it again replaces the earlier reply.
  Call([&] { at_answers_[Upper(command)] = std::move(reply); });
}

}  // namespace sim
