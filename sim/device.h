// The virtual modem: builds its device tree below a root folder, serves its serial ports (pseudo-
// terminals), its USB node and SCSI generic node (SEQPACKET sockets) and its control socket on one
// thread of its own, and changes the tree as a real device changes the host's when it restarts.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "sim/device_tree.h"
#include "sim/fault.h"
#include "sim/hdlc.h"
#include "sim/net_at.h"
#include "sim/port_close_watch.h"
#include "sim/protocol.h"

namespace sim {

struct PortState {
  Role role;
  std::string tty;             // "ttyUSB2"
  std::filesystem::path node;  // root/dev/ttyUSB2
};

struct DeviceState {
  bool present = false;
  Mode mode = Mode::normal;  // when absent: the mode it comes back in
  std::string busid;         // "1-1"
  std::vector<PortState> ports;
  std::filesystem::path usb_node;  // root/dev/bus/usb/001/002
  std::filesystem::path sg_node;   // root/dev/sg0 in a composition with a SCSI device; else empty
};

// Where the device comes back after its next restart.
enum class Return { same, other, never };

class Device final : private Host {
 public:
  struct Options {
    std::filesystem::path root;
    Mode mode = Mode::normal;
    // Several devices may share one root, each in a slot of its own: slot n sits on the USB ports
    // 1-(2n+1) and 1-(2n+2), numbers its ttys from 10n and its device nodes from 100n, has SCSI
    // host and sg node n, and the control socket "control" (slot 0) or "control-<n>".
    int slot = 0;
    // Called on the device's thread for every command it hears, with the fault rule that struck
    // it, if one did. Tests time their host's waits by it.
    std::function<void(const std::optional<Fault>&)> on_command = {};
  };

  explicit Device(Options options);
  ~Device() override;
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  // Builds the tree and the control socket and starts serving; throws std::runtime_error.
  void Start();
  // Leaves the bus and removes everything it made below the root.
  void Stop();

  // One control line in, one answer line out, exactly as on the control socket.
  std::string Control(std::string_view line);

  // The same operations for in-process tests. Thread-safe.
  DeviceState State();
  void SetMode(Mode mode);
  void Unplug();
  void Plug();
  void AddFault(Fault fault);
  void ClearFaults();
  void SetReturn(Return r);
  std::vector<std::string> Log(Channel channel);
  void ClearLog();
  std::string GetIdentity(std::string key);
  void PutIdentity(std::string key, std::string value);
  // reply: "OK", "ERROR", "NONE" or an info text answered with OK; \r and \n escapes allowed.
  void SetAtAnswer(std::string command, std::string reply);
  std::filesystem::path ControlSocketPath() const {
    return root_ / (slot_ == 0 ? std::string("control") : "control-" + std::to_string(slot_));
  }
  // One AT command line as the device's network interface takes it; returns the answer.
  std::string NetworkAtLine(std::string line);
  const std::filesystem::path& root() const { return root_; }

  // Runs fn on the device thread and returns its result: the way to a module's own state.
  template <typename F>
  auto Call(F fn) -> std::invoke_result_t<F&>;
  // The module of type T, or nullptr. Touch its state only inside Call.
  template <typename T>
  T* Find() {
    for (auto& m : modules_) {
      if (auto* t = dynamic_cast<T*>(m.get())) return t;
    }
    return nullptr;
  }

 private:
  struct OutChunk {
    std::int64_t due_ms;
    Bytes bytes;
  };
  struct SerialPort;
  struct UsbNode;
  struct ScsiNode;
  struct ControlClient;
  struct Present;

  // Host
  Mode mode() const override { return mode_; }
  std::string Identity(std::string_view key) const override;
  void SetIdentity(std::string key, std::string value) override;
  void Restart(Mode next, std::int64_t leave_ms, std::int64_t boot_ms) override;
  void After(std::int64_t delay_ms, std::function<void()> fn) override;
  void UsbSend(Bytes message, std::int64_t delay_ms) override;
  void SerialSend(Bytes bytes, std::int64_t delay_ms) override;
  std::optional<Fault> Command(Channel channel, std::string_view text) override;
  void FirmwareWritten(std::string_view partition) override;
  void Disconnect() override;
  // The fault rule that strikes a command heard on `channel`, told to on_command.
  std::optional<Fault> TakeFault(Channel channel, std::string_view key);

  // Device thread.
  void Loop();
  bool TryPost(std::function<void()> fn);
  void RunPosted();
  void RunDueTimers();
  void Arrive(Mode mode);
  // What becomes of what the ports hold that the host has not read: dropped with the hang-up, as
  // when the device is pulled out, or kept until the host has read it (or let go of the port).
  enum class Unread { dropped, kept };
  void Leave(Unread unread = Unread::dropped);
  // Hangs up each port of a departed device whose input the host has read, and looks again later
  // while one is left.
  void LookAtDeparted();
  // Acts on the ports that the host has let go of: a departed port hangs up, a present one leaves
  // its exclusive mode.
  void TakePortsLetGo();
  void DoUnplug();
  void DoPlug();
  void DoSetMode(Mode mode);
  void PortInput(SerialPort& port, std::span<const std::uint8_t> bytes);
  void AtLine(SerialPort& port, std::string line);
  void DiagFrame(SerialPort& port, std::span<const std::uint8_t> payload);
  void Deliver(SerialPort& port, Bytes bytes, const std::optional<Fault>& fault,
               std::size_t split_at);
  void Record(Channel channel, std::string text);
  std::string ControlLine(std::string_view line);
  std::string StateLine();
  AtAnswer AnswerFor(const AtCommand& cmd);
  void AcceptControl();
  void ControlInput(ControlClient& c);
  void UsbAccept();
  void UsbInput(bool hangup);
  void ScsiAccept();
  void ScsiInput(bool hangup);
  bool FlushSerial(SerialPort& port);
  bool FlushUsb();
  DeviceState StateNow() const;

  const std::filesystem::path root_;
  const int slot_;
  const std::function<void(const std::optional<Fault>&)> on_command_;
  std::vector<std::unique_ptr<Protocol>> modules_;
  Registry registry_;

  // Everything below belongs to the device thread once Start has run.
  Mode mode_;
  bool present_ = false;
  int busid_index_ = 0;
  int devnum_ = 1;
  int generation_ = 0;  // bumped by every change of presence; stale transitions check it
  Return return_ = Return::same;
  std::map<std::string, std::string> identity_;
  std::map<std::string, std::string> at_answers_;  // upper-case command text or name
  FaultSet faults_;
  std::vector<std::pair<Channel, std::string>> log_;
  bool logging_ = true;
  std::multimap<std::int64_t, std::function<void()>> timers_;
  TreeRecord base_;
  PortCloseWatch closes_;  // before the ports, which leave it when they go
  std::unique_ptr<Present> present_device_;
  // Ports of a device that has left, whose input the host has not read yet.
  std::vector<std::unique_ptr<SerialPort>> departed_;
  bool looking_at_departed_ = false;
  int control_fd_ = -1;
  std::unique_ptr<NetAtEndpoint> net_at_;
  std::list<std::unique_ptr<ControlClient>> control_clients_;

  int wake_fd_ = -1;
  std::thread thread_;
  std::atomic<std::thread::id> thread_id_{};
  std::mutex mutex_;
  std::vector<std::function<void()>> posted_;  // guarded by mutex_
  bool running_ = false;                       // guarded by mutex_
  bool stopping_ = false;                      // guarded by mutex_
};

template <typename F>
auto Device::Call(F fn) -> std::invoke_result_t<F&> {
  using R = std::invoke_result_t<F&>;
  if (std::this_thread::get_id() == thread_id_.load()) return fn();
  std::packaged_task<R()> task([&fn] { return fn(); });
  auto future = task.get_future();
  // A stopped device has no thread left to race with.
  if (!TryPost([&task] { task(); })) return fn();
  return future.get();
}

}  // namespace sim
