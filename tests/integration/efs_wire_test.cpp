// The EFS2 requests as they leave the diagnostic port, byte for byte, against a device played on a
// pseudo-terminal.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "core/comms_thread.h"
#include "core/crc16.h"
#include "core/flash_src_ui_form.h"
#include "tests/support/com_ports.h"
#include "tests/support/pty_peer.h"
#include "tests/support/worker_recorder.h"

namespace corvane {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The CRC covers the unescaped payload and goes on low byte first. It is appended before the
// escaping loop, so a CRC byte of 7E or 7D is escaped like any other. A data byte 7E leaves as 7D
// 5E, and the closing 7E is the only bare one in the frame.
Bytes DeviceFrame(Bytes payload) {
  const std::uint16_t crc = Crc16(payload);
  payload.push_back(static_cast<std::uint8_t>(crc & 0xFF));
  payload.push_back(static_cast<std::uint8_t>(crc >> 8));
  Bytes out;
  for (auto b : payload) {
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

// Offsets in the bodies below count from after this four-byte header, which echoes the request's
// sub-command.
Bytes Reply(std::uint8_t sub, Bytes body) {
  const std::uint8_t header[] = {0x4B, 0x13, sub, 0x00};
  body.insert(body.begin(), std::begin(header), std::end(header));
  return body;
}

// Replies of a device whose file "x" holds 7E 7D 01, whose "nv/x" does not exist and whose
// folders are empty.
Bytes CannedReply(std::uint8_t sub, bool stat_missing) {
  const Bytes zero4(4, 0);
  switch (sub) {
    case 0x0F:
      if (stat_missing) return Reply(sub, Bytes{2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
      // Mode 0x81B6 is octal 100666, a regular file. The 3 at offset 8 is the size that
      // EfsOpenFileRead must hand back.
      return Reply(sub, Bytes{0, 0, 0, 0, 0xB6, 0x81, 0, 0, 3, 0, 0, 0, 1, 0, 0, 0});
    case 0x02:
      return Reply(sub, Bytes(8, 0));
    case 0x04:
      // The count 3 at offset 8 has to agree with the three data bytes at the end, two of which
      // DeviceFrame must escape.
      return Reply(sub, Bytes{0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0x7E, 0x7D, 0x01});
    case 0x05:
      // Echoes the write case: offset 0x05D0 is 1488, and 2 is the length of write_data.
      return Reply(sub, Bytes{0, 0, 0, 0, 0xD0, 0x05, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0});
    case 0x0B:
      return Reply(sub, Bytes{1, 0, 0, 0, 0, 0, 0, 0});
    case 0x0C: {
      // Both words match the readdir request, which carries the directory handle 1 from the 0x0B
      // reply and then a 1.
      Bytes body{1, 0, 0, 0, 1, 0, 0, 0};
      body.resize(36 + 1, 0);  // error, type 0, mode 0 and the rest zero, empty name
      return Reply(sub, body);
    }
    default:
      return Reply(sub, zero4);
  }
}

class EfsWireTest : public ::testing::Test {
 protected:
  // The port number is mapped to the pseudo-terminal before OpenDiagPort looks for it, and the
  // replying handler is installed only once the port is open.
  EfsWireTest() : worker(&form, nullptr), recorder(worker) {
    ports.Add(9, peer.SlavePath());
    worker.ComPort = 9;
    worker.OpenDiagPort();
    EXPECT_TRUE(worker.FDiagHandle.IsOpen());
    peer.SetOnReceive([this](std::span<const std::uint8_t> chunk) {
      std::lock_guard lock(mutex_);
      pending_.insert(pending_.end(), chunk.begin(), chunk.end());
      // A chunk may hold several frames or part of one. Whatever follows the last 7E stays in
      // pending_ until the next chunk completes it.
      while (true) {
        const auto flag = std::find(pending_.begin(), pending_.end(), 0x7E);
        if (flag == pending_.end()) break;
        if (pending_.size() >= 3) {
          // Index 4 is the first path character of a stat request, so "nv/x" is reported missing
          // and "x" present. CannedReply ignores the flag for other sub-commands.
          const bool missing = pending_.size() > 5 && pending_[4] == 'n';
          peer.Send(DeviceFrame(CannedReply(pending_[2], missing)));
        }
        pending_.erase(pending_.begin(), flag + 1);
      }
    });
  }

  TFlashSrcUiForm form;
  TCommsThread worker;
  testsupport::WorkerRecorder recorder;
  testsupport::PtyPeer peer;
  testsupport::ScopedComPorts ports;
  std::mutex mutex_;
  Bytes pending_;
};

TEST_F(EfsWireTest, EveryRequestGoesOutAsItsGoldenFrame) {
  const std::string local =
      (std::filesystem::temp_directory_path() / ("corvane-efs-wire-" + std::to_string(::getpid())))
          .string();
  struct Case {
    const char* name;
    std::function<int()> run;
    // All the frames the call sends, joined in order.
    Bytes wire;
  };
  // Both bytes need escaping, giving 7D 5E 7D 5D. The low CRC byte of that frame happens to be 7D
  // as well, so it goes out as 7D 5D too.
  const Bytes write_data{0x7E, 0x7D};
  std::uint64_t size = 0;
  // The cases share one worker and run in order, so the read and close follow an open. Reading 3
  // bytes still requests 0x200, "/nv" is sent without its leading slash, and the directory is
  // closed twice.
  const std::vector<Case> cases = {
      {"stat (exists)",
       [&] { return worker.EfsFileExists("nv/x"); },
       {0x4B, 0x13, 0x0F, 0x00, 0x6E, 0x76, 0x2F, 0x78, 0x00, 0x39, 0x90, 0x7E}},
      {"stat and open for reading",
       [&] { return worker.EfsOpenFileRead("x", size); },
       {0x4B, 0x13, 0x0F, 0x00, 0x78, 0x00, 0x0A, 0xFD, 0x7E, 0x4B, 0x13, 0x02, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x24, 0x01, 0x00, 0x00, 0x78, 0x00, 0x48, 0x70, 0x7E}},
      {"read",
       [&] { return worker.EfsReadFile(local, 3, 0); },
       {0x4B, 0x13, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x00, 0xD6, 0x4D, 0x7E}},
      {"close",
       [&] { return worker.EfsCloseFile(); },
       {0x4B, 0x13, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x34, 0x50, 0x7E}},
      {"probe and open for writing",
       [&] { return worker.EfsOpenFileWrite("a"); },
       {0x4B, 0x13, 0x13, 0x00, 0x00, 0x24, 0xC5, 0x7E, 0x4B, 0x13, 0x02, 0x00, 0x41,
        0x02, 0x00, 0x00, 0xB6, 0x01, 0x00, 0x00, 0x61, 0x00, 0x23, 0x9B, 0x7E}},
      {"write",
       [&] { return worker.EfsWriteBlock(1488, write_data); },
       {0x4B, 0x13, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0xD0, 0x05,
        0x00, 0x00, 0x7D, 0x5E, 0x7D, 0x5D, 0x7D, 0x5D, 0xF3, 0x7E}},
      {"unlink",
       [&] { return worker.EfsRemoveFile(0, "f", {}); },
       {0x4B, 0x13, 0x08, 0x00, 0x66, 0x00, 0xAA, 0xA5, 0x7E}},
      {"mkdir",
       [&] { return worker.EfsMakeDir("d"); },
       {0x4B, 0x13, 0x09, 0x00, 0xFF, 0x01, 0x64, 0x00, 0x01, 0xE4, 0x7E}},
      {"rmdir",
       [&] { return worker.EfsRemoveDir(0, "d"); },
       {0x4B, 0x13, 0x0A, 0x00, 0x64, 0x00, 0x6C, 0xAF, 0x7E}},
      {"opendir, readdir, closedir",
       [&] { return worker.EnumEfsDir("/nv"); },
       {0x4B, 0x13, 0x0B, 0x00, 0x6E, 0x76, 0x00, 0x97, 0x85, 0x7E, 0x4B, 0x13,
        0x0C, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0xFB, 0x71,
        0x7E, 0x4B, 0x13, 0x0D, 0x00, 0x01, 0x00, 0x00, 0x00, 0x2D, 0x75, 0x7E,
        0x4B, 0x13, 0x0D, 0x00, 0x01, 0x00, 0x00, 0x00, 0x2D, 0x75, 0x7E}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops the frames of the previous case, so that the comparison sees this call's traffic
    // alone.
    peer.ClearReceived();
    EXPECT_EQ(c.run(), 0);
    EXPECT_EQ(peer.Received(), c.wire);
  }
  EXPECT_EQ(size, 3u);
  // The missing "nv/x" must not be reported as an error either.
  EXPECT_TRUE(recorder.Errors().empty());
  std::filesystem::remove(local);
}

}  // namespace
}  // namespace corvane
