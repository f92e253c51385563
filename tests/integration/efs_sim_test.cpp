// The device's user files against the simulated device: mirrored into the backup folder, wiped by
// a firmware write, written back; the EFS changes; every failure text the device can provoke.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/comms_thread.h"
#include "core/flash_src_ui_form.h"
#include "sim/efs2.h"
#include "tests/integration/sim_fixture.h"
#include "tests/support/com_ports.h"
#include "tests/support/worker_recorder.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// The COM number under which SetUp registers the simulator's diagnostic node. The worker is given
// the same number, which is how OpenDiagPort arrives at the simulated device.
constexpr int kDiagCom = 7;

// Byte i is seed + 7i, cut to eight bits: seed 3 gives 3, 10, 17 and so on. The sequence repeats
// every 256 bytes, and the same arguments give the same bytes, so tests can build the expected
// data again instead of keeping it.
Bytes Pattern(std::size_t size, std::uint8_t seed) {
  Bytes out(size);
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>(seed + i * 7);
  return out;
}

// Data full of the frame's flag and escape bytes.
Bytes FlagBytes(std::size_t size) {
  // Cycles through 7E 7D 5E. The first two must each be escaped in a frame, so the data grows on
  // the wire. The raw pair 7D 5E also looks like an escaped flag, so unescaping twice would change
  // the file.
  Bytes out(size);
  for (std::size_t i = 0; i < size; ++i) out[i] = i % 3 == 0 ? 0x7E : (i % 3 == 1 ? 0x7D : 0x5E);
  return out;
}

// Leaves every matching request without an answer unless the caller sets nth, as the test with a
// single time-out does. The match is a prefix of the request in lower-case hex.
sim::Fault NoReply(std::string match) {
  sim::Fault fault;
  fault.channel = sim::Channel::diag;
  fault.kind = sim::FaultKind::no_reply;
  fault.match = std::move(match);
  return fault;
}

// A file that cannot be opened yields no bytes, just like a file of length 0.
Bytes ReadLocal(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Joins a real worker to the simulated device's EFS module. Tests put files on the device with
// Put, run the worker's backup, restore or change steps, and then compare the device (Get), the
// local mirror (ReadLocal) and the recorded lines. The device's log and its faults give control
// over single requests.
class EfsSimTest : public simtest::SimTest {
 protected:
  void SetUp() override {
    simtest::SimTest::SetUp();
    // The module belongs to the device; this pointer is only borrowed and is used through Dev.
    efs = device_->Find<sim::Efs2>();
    ASSERT_NE(efs, nullptr);
    // The port has to be registered before OpenDiagPort below looks up its number.
    ports.Add(kDiagCom, Node(sim::Role::diag).string());
    worker = std::make_unique<TCommsThread>(&form, nullptr);
    recorder = std::make_unique<testsupport::WorkerRecorder>(*worker);
    worker->ComPort = kDiagCom;
    worker->OpenDiagPort();
    ASSERT_TRUE(worker->FDiagHandle.IsOpen());
    backup_root = dir_.path() / "Backup";
    fs::create_directories(backup_root);
    worker->BackupFilePath = backup_root.string();
    worker->FDeviceBackupDir = (backup_root / "SN[12345]").string();
    // Makes the mirror's root, which Mirror() names and under which the backup keeps the device's
    // paths.
    worker->CreateFolderPath(worker->FDeviceBackupDir + "/EFS");
    // Drops the lines written while the port was opened, so Errors and SawStatus see only what the
    // test causes.
    recorder->Clear();
  }
  void TearDown() override {
    // The worker goes first, while the simulated device it holds a port to still exists.
    worker.reset();
    simtest::SimTest::TearDown();
  }

  template <typename F>
  auto Dev(F fn) {
    // Runs fn on the module through the device's Call and hands back its result. Tests reach the
    // module this way because the device may be serving the worker's requests meanwhile.
    return device_->Call([&] { return fn(*efs); });
  }
  void Put(const std::string& path, Bytes data) {
    Dev([&](sim::Efs2& e) { e.PutFile(path, std::move(data)); });
  }
  // An absent file gives no value, while an empty file gives an empty vector, so the two can be
  // told apart here, unlike with ReadLocal.
  std::optional<Bytes> Get(const std::string& path) {
    return Dev([&](sim::Efs2& e) { return e.GetFile(path); });
  }
  // As a firmware write over fastboot tells every part of the device.
  void Wipe() { EXPECT_EQ(device_->Control("rewrite system"), "OK"); }
  // A close sent after a failure is not waited for, so give the device a moment to take it.
  void ExpectNothingLeftOpen() {
    EXPECT_TRUE(simtest::WaitFor([&] {
      return Dev([](sim::Efs2& e) { return e.OpenDescriptors() + e.OpenDirHandles(); }) == 0;
    }));
  }
  std::string Mirror() const { return worker->FDeviceBackupDir + "/EFS"; }
  std::vector<std::string> Errors() { return recorder->Errors(); }
  // Matches a whole recorded line, not a part of one.
  bool SawStatus(const std::string& text) {
    const auto texts = recorder->Texts();
    return std::find(texts.begin(), texts.end(), text) != texts.end();
  }
  // The order matters: the walk adds the files found under UserDataDirList to UserDataFilesList
  // and creates the local folders, and the second step then copies what the list names.
  void Backup() {
    worker->EnumDirAndMakeDir();
    worker->BackupUserDataFiles();
  }

  sim::Efs2* efs = nullptr;
  testsupport::ScopedComPorts ports;
  // Declared before the worker, which holds a pointer to it; members are destroyed in reverse
  // order, so the form outlives the worker.
  TFlashSrcUiForm form;
  std::unique_ptr<TCommsThread> worker;
  std::unique_ptr<testsupport::WorkerRecorder> recorder;
  fs::path backup_root;
};

TEST_F(EfsSimTest, UserFilesSurviveAWipeByteForByte) {
  // Covers an empty file, data that needs escaping and is one byte longer than a 1488-byte write,
  // nested folders, UTF-8 names, and a file outside the listed folder that is backed up only
  // because it is named itself.
  const std::map<std::string, Bytes> files = {
      {"data/empty.bin", {}},
      {"data/flags.bin", FlagBytes(1489)},
      {"data/sub/deeper/n.txt", Pattern(700, 3)},
      {"data/\xE6\x95\xB0\xE6\x8D\xAE/\xE6\x96\x87\xE4\xBB\xB6.txt", Pattern(20, 9)},
      {"nv/item_files/x.dat", Pattern(513, 1)},
  };
  for (const auto& [path, data] : files) Put(path, data);
  // Lies in the listed folder but must be left out of the backup. It is kept apart from the map so
  // that the comparisons over files do not expect it.
  Put("data/prefs.dat", Pattern(10, 5));
  worker->UserDataDirList = {"data"};
  worker->UserDataFilesList = {"nv/item_files/x.dat", "nv/missing.dat"};

  Backup();
  ASSERT_TRUE(Errors().empty()) << Errors()[0];
  // The missing file left the list; prefs.dat never joined it.
  const auto& list = worker->UserDataFilesList;
  EXPECT_EQ(std::count(list.begin(), list.end(), "nv/missing.dat"), 0);
  EXPECT_EQ(std::count(list.begin(), list.end(), "data/prefs.dat"), 0);
  // Four files found by the walk and one listed by name.
  EXPECT_EQ(list.size(), files.size());
  EXPECT_FALSE(fs::exists(Mirror() + "/data/prefs.dat"));
  // No folder in this test has a dot in its name, so a dot could come only from the entries "."
  // and "..", which the walk must not follow.
  for (const auto& dir : worker->FEfsDirList) EXPECT_EQ(dir.find('.'), std::string::npos) << dir;
  for (const auto& [path, data] : files) {
    EXPECT_EQ(ReadLocal(Mirror() + "/" + path), data) << path;
  }
  ExpectNothingLeftOpen();

  Wipe();
  // Proves that the wipe really removed the files, so what Get finds after the restore can come
  // only from the mirror.
  for (const auto& [path, data] : files) ASSERT_FALSE(Get(path)) << path;

  worker->RestoreUserDataFiles();
  ASSERT_TRUE(Errors().empty()) << Errors()[0];
  for (const auto& [path, data] : files) EXPECT_EQ(Get(path), data) << path;
  EXPECT_FALSE(Get("data/prefs.dat"));
  EXPECT_FALSE(Get("nv/missing.dat"));
  EXPECT_TRUE(SawStatus("nv/item_files/x.dat successfully."));
  EXPECT_TRUE(SawStatus("nv/item_files/x.dat file OK"));
  ExpectNothingLeftOpen();
}

TEST_F(EfsSimTest, BlockEdgesOfDownloadAndUpload) {
  // The sizes lie on both sides of the read block of 512 and the write block of 1488, with 0 as
  // the smallest case.
  const std::vector<std::size_t> sizes = {0, 511, 512, 513, 1488, 1489};
  for (std::size_t size : sizes) {
    SCOPED_TRACE(size);
    const std::string path = "s/f" + std::to_string(size);
    Put(path, FlagBytes(size));
    worker->UserDataDirList.clear();
    worker->UserDataFilesList = {path};
    // Cleared before the backup and not again, so the log holds the reads of the backup and the
    // writes of the restore for this size.
    device_->ClearLog();
    Backup();
    ASSERT_TRUE(Errors().empty());
    EXPECT_EQ(ReadLocal(Mirror() + "/" + path), FlagBytes(size));
    Wipe();
    worker->RestoreUserDataFiles();
    ASSERT_TRUE(Errors().empty());
    EXPECT_EQ(Get(path), FlagBytes(size));

    // 512-byte reads and 1488-byte writes at running offsets; a file of 0 bytes is neither
    // read nor written, only opened for writing. On a busy machine a request may be sent again
    // after a time-out, so the offsets are compared as the sequence of distinct requests.
    std::vector<std::string> reads, writes;
    bool opened = false;
    // Skips an offset equal to the one before it. Offsets only rise within a file, so a request
    // that was sent again always stands next to its first copy.
    const auto note = [](std::vector<std::string>& list, std::string offset) {
      if (list.empty() || list.back() != offset) list.push_back(std::move(offset));
    };
    for (const auto& line : device_->Log(sim::Channel::diag)) {
      // Each byte takes three characters in the log, so position 36 is byte 12 and eleven
      // characters cover four bytes. A read carries descriptor, length and offset after its four
      // command bytes, which puts the offset there. A write has no length field, so its offset
      // starts at byte 8, position 24.
      if (line.starts_with("4b 13 04 00")) note(reads, line.substr(36, 11));
      if (line.starts_with("4b 13 05 00")) note(writes, line.substr(24, 11));
      // The flags and the mode are part of the match, so the backup's open for reading does not
      // count.
      if (line.starts_with("4b 13 02 00 41 02 00 00 b6 01 00 00")) opened = true;
    }
    std::vector<std::string> expected_reads, expected_writes;
    // For 513 bytes this gives 00 00 00 00 and 00 02 00 00. For 512 it gives only the first: a
    // file that ends on a block edge needs no additional read.
    for (std::size_t offset = 0; offset < size; offset += 512) {
      char text[48];
      std::snprintf(text, sizeof text, "%02zx %02zx %02zx %02zx", offset & 0xFF,
                    (offset >> 8) & 0xFF, (offset >> 16) & 0xFF, (offset >> 24) & 0xFF);
      expected_reads.push_back(text);
    }
    if (size > 0) expected_writes.push_back("00 00 00 00");
    // 1488 is 0x05D0, so its low byte d0 comes first. Only the 1489-byte file reaches this second
    // write.
    if (size > 1488) expected_writes.push_back("d0 05 00 00");
    EXPECT_EQ(reads, expected_reads);
    EXPECT_EQ(writes, expected_writes);
    EXPECT_TRUE(opened);
    ExpectNothingLeftOpen();
  }
}

TEST_F(EfsSimTest, HostileDeviceNamesStayInsideTheMirror) {
  // PutRawFile stores each name as the device would report it, including names that climb out of
  // the folder or hold characters a local file system may refuse.
  Dev([](sim::Efs2& e) {
    e.PutRawFile("data", "../../../escape.txt", {1, 2, 3});
    e.PutRawFile("data", "..", {4});
    e.PutRawFile("data", "a\\b<c>|d?*", {5});
    e.PutRawFile("data", "50%", {6});
    e.PutRawFile("data", "bad\xFF", {7});
  });
  worker->UserDataDirList = {"data"};
  Backup();
  ASSERT_TRUE(Errors().empty()) << Errors()[0];
  // Nothing was written outside the mirror folder, and each name has its own local file.
  for (const auto& entry : fs::recursive_directory_iterator(dir_.path() / "Backup")) {
    // Three steps up from the mirror's data folder lead to Backup itself, so a file that escaped
    // would turn up in this walk. The check after the loop looks one level higher, which the walk
    // does not cover.
    const std::string path = entry.path().string();
    EXPECT_TRUE(path == worker->FDeviceBackupDir || path.starts_with(Mirror())) << path;
  }
  EXPECT_FALSE(fs::exists(dir_.path() / "escape.txt"));
  // Each ".." becomes a folder named %2E%2E, while the slashes in the name still separate folders.
  EXPECT_EQ(ReadLocal(Mirror() + "/data/%2E%2E/%2E%2E/%2E%2E/escape.txt"), (Bytes{1, 2, 3}));
  EXPECT_EQ(ReadLocal(Mirror() + "/data/a%5Cb%3Cc%3E%7Cd%3F%2A"), (Bytes{5}));
  // The percent sign is encoded as well. Otherwise a device file named 50% and one whose name
  // already looks encoded could end up as the same local file.
  EXPECT_EQ(ReadLocal(Mirror() + "/data/50%25"), (Bytes{6}));
  EXPECT_EQ(ReadLocal(Mirror() + "/data/bad%FF"), (Bytes{7}));
  // The entry named ".." is skipped like the listing's own.
  EXPECT_EQ(worker->UserDataFilesList.size(), 4u);
}

TEST_F(EfsSimTest, AnEntryWithAnEmptyNameIsPassedOver) {
  // Joined to its folder, an empty name would name the folder itself (and, for a folder listed
  // whole, the mirror folder): it is no file of the backup.
  Dev([](sim::Efs2& e) {
    e.PutRawFile("data", "", {9});
    e.PutFile("data/f", {1});
  });
  // The folder is listed whole here, the case in which an empty name would stand for the folder's
  // own path.
  worker->UserDataDirList = {"data"};
  Backup();
  ASSERT_TRUE(Errors().empty()) << Errors()[0];
  EXPECT_EQ(worker->FEfsFileList, (std::vector<std::string>{"data/f"}));
  EXPECT_TRUE(fs::is_directory(Mirror() + "/data"));
  EXPECT_EQ(ReadLocal(Mirror() + "/data/f"), (Bytes{1}));
}

TEST_F(EfsSimTest, AFolderOf300EntriesIsListedWhole) {
  Dev([](sim::Efs2& e) {
    // More than 255 entries, so a sequence number kept in a single byte would wrap before the end.
    for (int i = 0; i < 300; ++i) e.PutFile("big/f" + std::to_string(i), {});
  });
  // The leading slash is on purpose: the files must still be listed as big/f299, without it.
  worker->UserDataDirList = {"/big"};
  worker->EnumDirAndMakeDir();
  ASSERT_TRUE(Errors().empty());
  EXPECT_EQ(worker->FEfsFileList.size(), 300u);
  // The set reveals duplicates. A count of 300 alone could hide one entry listed twice and another
  // one missed.
  std::set<std::string> unique(worker->FEfsFileList.begin(), worker->FEfsFileList.end());
  EXPECT_EQ(unique.size(), 300u);
  EXPECT_TRUE(unique.count("big/f299"));
  // 300 entries, "." and "..", and the end entry.
  EXPECT_EQ(Dev([](sim::Efs2& e) { return e.HighestSequence(); }), 303u);
  ExpectNothingLeftOpen();
}

TEST_F(EfsSimTest, AWalkTooDeepOrCutShortFailsTheBackup) {
  std::string deep = "deep";
  // Builds a chain of 40 nested folders below deep, with the only file at the bottom.
  for (int i = 0; i < 40; ++i) deep += "/d";
  Put(deep + "/f", {1});
  worker->UserDataDirList = {"deep"};
  Backup();
  ASSERT_EQ(Errors().size(), 1u);
  // rfind with position 0 tests for a prefix, which leaves the error code at the end of the line
  // open.
  EXPECT_EQ(Errors()[0].rfind("ERROR, [EFS] Fail to enum dir:deep, Error code: ", 0), 0u);
  // The walk fails with folders still open along the chain; each of those handles must be closed
  // too.
  ExpectNothingLeftOpen();
}

TEST_F(EfsSimTest, AReaddirErrorFailsTheWalk) {
  Put("data/f", {1});
  Dev([](sim::Efs2& e) { e.FailNext(0x0C, sim::Efs2::kBadDescriptor, 0); });
  worker->UserDataDirList = {"data"};
  Backup();
  ASSERT_EQ(Errors().size(), 1u);
  EXPECT_NE(Errors()[0].find("[EFS] Fail to enum dir:data"), std::string::npos);
  // The copying step must not go on with the part of the list gathered before the walk failed.
  EXPECT_FALSE(fs::exists(Mirror() + "/data/f"));
}

// One failure per case: how the device is made to fail, and the error the run reports.
struct FaultCase {
  // Shown by SCOPED_TRACE to tell which case failed.
  const char* name;
  std::function<void(sim::Efs2&)> arm;
  // The text expected between "ERROR, " and the error code.
  std::string text;
  bool closed_after = true;  // every descriptor and handle is closed again
};

TEST_F(EfsSimTest, BackupFailureTexts) {
  // The mark in front of the text tells the stage: "->" when the file could not be opened for
  // reading, "*" when a read of the opened file failed.
  const std::vector<FaultCase> cases = {
      {"stat error", [](sim::Efs2& e) { e.FailNext(0x0F, 13, 0); }, "->Fail to read file:nv/x"},
      {"open error", [](sim::Efs2& e) { e.FailNext(0x02, 13, 0); }, "->Fail to read file:nv/x"},
      {"short read", [](sim::Efs2& e) { e.SetShortReads(true); }, "*Fail to read file:nv/x"},
      {"read error", [](sim::Efs2& e) { e.FailNext(0x04, 5, 0); }, "*Fail to read file:nv/x"},
      // The device refuses the close, so its descriptor stays open there.
      {"close error", [](sim::Efs2& e) { e.FailNext(0x03, 9, 1); },
       "Fail to close file packet:nv/x", false},
  };
  // 600 bytes take two reads, one of 512 and one of 88.
  Put("nv/x", Pattern(600, 2));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    worker->FResultCode = 0;
    recorder->Clear();
    // Faults are cleared before the next one is armed, because a setting such as short reads would
    // otherwise carry over into the following case.
    Dev([&](sim::Efs2& e) {
      e.ClearFaults();
      c.arm(e);
    });
    worker->UserDataDirList.clear();
    // Set again for each case, since a backup run changes this list.
    worker->UserDataFilesList = {"nv/x"};
    Backup();
    ASSERT_EQ(Errors().size(), 1u);
    EXPECT_EQ(Errors()[0].rfind("ERROR, " + c.text + ", Error code: ", 0), 0u) << Errors()[0];
    if (c.closed_after) ExpectNothingLeftOpen();
  }
}

TEST_F(EfsSimTest, AReadThatIsNeverAnsweredFailsWithinItsBound) {
  Put("nv/x", Pattern(600, 2));
  // Matches reads at any offset, so the very first block is never answered.
  device_->AddFault(NoReply("4b 13 04 00"));
  worker->UserDataFilesList = {"nv/x"};
  Backup();
  ASSERT_EQ(Errors().size(), 1u);
  EXPECT_NE(Errors()[0].find("*Fail to read file:nv/x"), std::string::npos);
  // Ten requests of the first block, then the descriptor is closed.
  const auto log = device_->Log(sim::Channel::diag);
  EXPECT_EQ(std::count_if(log.begin(), log.end(),
                          [](const std::string& l) { return l.starts_with("4b 13 04 00"); }),
            10);
  ExpectNothingLeftOpen();
}

// A file whose first block's reply holds the frame's flag where a time-out's code once pointed:
// byte 254 of the stored reply (data byte 234). Its second block is 232 bytes, the size such a
// stale reply would have passed for.
Bytes StaleTrapFile() {
  Bytes data = Pattern(744, 11);
  // The pattern has 7E of its own, first at byte 53 (11 + 7 x 53 = 382, less 256 is 126). They are
  // replaced before byte 234 is set, so that byte is the only flag in the file; in the opposite
  // order it would be replaced as well.
  std::replace(data.begin(), data.end(), std::uint8_t{0x7E}, std::uint8_t{0x11});
  data[234] = 0x7E;
  return data;
}

constexpr const char* kSecondBlockRead =
    "4b 13 04 00 00 00 00 00 00 02 00 00 00 02 00 00";  // descriptor 0, 512 bytes at offset 512

TEST_F(EfsSimTest, ATimedOutReadIsNeverFilledFromAnEarlierReply) {
  const Bytes data = StaleTrapFile();
  Put("nv/x", data);
  worker->UserDataFilesList = {"nv/x"};

  // The first request of the second block goes unanswered: the time-out is a time-out, and the
  // request sent again brings the block itself.
  sim::Fault once = NoReply(kSecondBlockRead);
  // Limits the fault to the first matching request; the repeated one is answered normally.
  once.nth = 1;
  device_->AddFault(once);
  Backup();
  ASSERT_TRUE(Errors().empty()) << Errors()[0];
  EXPECT_EQ(ReadLocal(Mirror() + "/nv/x"), data);
  ExpectNothingLeftOpen();
}

TEST_F(EfsSimTest, ASecondBlockThatNeverComesFailsTheReadWithNoWrongBytes) {
  const Bytes data = StaleTrapFile();
  Put("nv/x", data);
  worker->UserDataFilesList = {"nv/x"};
  // Without nth the fault stays, so every repeat of the second block's request goes unanswered
  // too.
  device_->AddFault(NoReply(kSecondBlockRead));
  Backup();
  ASSERT_EQ(Errors().size(), 1u);
  EXPECT_EQ(Errors()[0].rfind("ERROR, *Fail to read file:nv/x, Error code: ", 0), 0u)
      << Errors()[0];
  // Whatever the local copy holds is the device's own first block, never a block in a wrong place.
  const Bytes local = ReadLocal(Mirror() + "/nv/x");
  // Must come before the comparison, which reads as many bytes from data as local holds.
  ASSERT_LE(local.size(), 512u);
  EXPECT_TRUE(std::equal(local.begin(), local.end(), data.begin()));
  ExpectNothingLeftOpen();
}

TEST_F(EfsSimTest, AStopOrALostPortEndsAWaitForAReply) {
  Put("nv/x", Pattern(600, 2));
  // Leaves the stat request unanswered, the step at which EfsOpenFileRead is then waiting.
  device_->AddFault(NoReply("4b 13 0f 00"));
  std::uint64_t size = 0;
  // The stop has to come from a second thread, because the call below blocks this one while it
  // waits for the reply.
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    worker->Stop();
  });
  EXPECT_EQ(worker->EfsOpenFileRead("nv/x", size), -1);
  // Joined before the result code is reset further down, so the stop cannot arrive after that
  // reset.
  stopper.join();
  // The stop ended the wait for a reply long before the ten requests were used up.
  const auto log = device_->Log(sim::Channel::diag);
  EXPECT_LT(std::count_if(log.begin(), log.end(),
                          [](const std::string& l) { return l.starts_with("4b 13 0f 00"); }),
            10);

  worker->FResultCode = 0;
  device_->Unplug();
  // Unplugging takes effect on the port with a delay; the calls below need it to be gone.
  ASSERT_TRUE(WaitAbsent());
  EXPECT_EQ(worker->ReadEfsFrame(worker->FEfsReplyBuffer, 0x4B).end, RxEnd::kPortLost);
  // A lost port gives 1, where the stop above gave -1, so a caller can tell the two apart.
  EXPECT_EQ(worker->EfsOpenFileRead("nv/x", size), 1);
  EXPECT_EQ(worker->EfsFileExists("nv/x"), 1);
}

TEST_F(EfsSimTest, RestoreFailureTexts) {
  const std::vector<FaultCase> cases = {
      {"mkdir error", [](sim::Efs2& e) { e.FailNext(0x09, 13, 0); },
       "[EFS] Fail to create directory:data"},
      {"probe error", [](sim::Efs2& e) { e.FailNext(0x13, 13, 0); },
       "[upload] Fail to upload part of EFS file command:data/sub/f"},
      {"open error", [](sim::Efs2& e) { e.FailNext(0x02, 13, 0); },
       "[upload] Fail to upload part of EFS file command:data/sub/f"},
      {"close error", [](sim::Efs2& e) { e.FailNext(0x03, 9, 1); },
       "[upload] Fail to close part of EFS packet:data/sub/f", false},
      {"write error", [](sim::Efs2& e) { e.FailNext(0x05, 28, 0); },
       "f, fail to write block 1 of 1:data/sub/f"},
  };
  Put("data/sub/f", Pattern(1000, 4));
  worker->UserDataDirList = {"data"};
  // One backup serves all the cases: each wipes the device and restores from the same mirror.
  Backup();
  ASSERT_TRUE(Errors().empty());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    worker->FResultCode = 0;
    recorder->Clear();
    // The files must be gone before the fault is armed, so that the restore has to create the
    // folder and write the file again.
    Wipe();
    Dev([&](sim::Efs2& e) {
      e.ClearFaults();
      c.arm(e);
    });
    worker->RestoreUserDataFiles();
    // The failure waits until the rest of the device's data is restored.
    EXPECT_TRUE(Errors().empty());
    // Turns the failure that the restore only noted into the reported error.
    worker->ReportUserFilesNotRestored();
    ASSERT_EQ(Errors().size(), 1u);
    EXPECT_EQ(Errors()[0].rfind("ERROR, " + c.text + ", Error code: ", 0), 0u) << Errors()[0];
    if (c.closed_after) ExpectNothingLeftOpen();
  }
  // The recorder is cleared for each case, so this line can come only from the last one. The write
  // error must stay at the end of the table.
  EXPECT_TRUE(SawStatus("Re-Downloading D032......"));
}

TEST_F(EfsSimTest, AFileTheDeviceRefusesIsNamedAndTheOthersAreStillRestored) {
  // The file that will be refused stands between two others, so the restore has to carry on past
  // it.
  const std::map<std::string, Bytes> files = {{"data/a.bin", Pattern(900, 1)},
                                              {"data/b.bin", Pattern(700, 2)},
                                              {"data/c.bin", Pattern(1600, 3)}};
  for (const auto& [path, data] : files) Put(path, data);
  worker->UserDataDirList = {"data"};
  Backup();
  ASSERT_TRUE(Errors().empty());
  Wipe();
  // The new firmware holds a folder where the device had the file.
  Dev([](sim::Efs2& e) {
    // A folder at the file's own path makes the device refuse to open it for writing, without any
    // armed fault.
    e.MakeDirs("data/b.bin");
    return 0;
  });
  worker->RestoreUserDataFiles();
  EXPECT_TRUE(Errors().empty());
  EXPECT_EQ(Get("data/a.bin"), files.at("data/a.bin"));
  EXPECT_EQ(Get("data/c.bin"), files.at("data/c.bin"));
  const std::string why = "[upload] Fail to upload part of EFS file command:data/b.bin";
  // The note holds the text without an error code; the code is added only when the error is
  // reported.
  EXPECT_EQ(worker->FUserFilesNotRestored, std::vector<std::string>{why});
  EXPECT_TRUE(SawStatus("Not restored: " + why));
  worker->ReportUserFilesNotRestored();
  ASSERT_EQ(Errors().size(), 1u);
  EXPECT_EQ(Errors()[0].rfind("ERROR, " + why + ", Error code: ", 0), 0u) << Errors()[0];
  ExpectNothingLeftOpen();
}

TEST_F(EfsSimTest, UploadRefusesAMissingOrShortLocalCopy) {
  const std::string local = (dir_.path() / "local.bin").string();
  std::ofstream(local, std::ios::binary) << std::string(100, 'x');
  // The two ways a local copy can fail: it does not exist, or it ends before the size the upload
  // was given.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {(dir_.path() / "absent.bin").string(), "Could not open BIN file: "},
      {local, "Could not read from BIN file: "},
  };
  for (const auto& [path, text] : cases) {
    worker->FResultCode = 0;
    recorder->Clear();
    ASSERT_EQ(worker->EfsOpenFileWrite("up.bin"), 0);
    worker->EfsUploadFile(path, 3000);  // more than the local file holds
    ASSERT_EQ(Errors().size(), 1u);
    EXPECT_EQ(Errors()[0].rfind("ERROR, " + text + path + ", Error code: ", 0), 0u);
    // A failed upload leaves the device's file open, and closing it is the caller's task.
    worker->EfsCloseFile();
    ExpectNothingLeftOpen();
  }
}

// The gauge of an upload follows the shared rule within an int, however far the count runs.
TEST_F(EfsSimTest, UploadGaugeStaysWithinAnInt) {
  const std::string local = (dir_.path() / "local.bin").string();
  std::ofstream(local, std::ios::binary) << std::string(100, 'x');
  worker->Index = 0;
  worker->FProgressFactor = 99.0f;
  worker->FBytesSent = 100'000'000;
  ASSERT_EQ(worker->EfsOpenFileWrite("up.bin"), 0);
  worker->EfsUploadFile(local, 100);
  ASSERT_TRUE(Errors().empty());
  // As 99 times 100,000,000 does not fit an int, the gauge stops at 2^31 - 128, the largest float
  // below 2^31.
  EXPECT_EQ(form.SlotGauges[0].Position.load(), 2147483520);
  worker->EfsCloseFile();
  EXPECT_EQ(Get("up.bin"), Bytes(100, 'x'));
}

TEST_F(EfsSimTest, EfsChangesRemoveCreateAndAdd) {
  Put("old/a", {1});
  Put("old/b", {2});
  Put("gone.txt", {3});
  const std::string local = (dir_.path() / "add.bin").string();
  // 2000 bytes take two writes, 1488 and 512, and nearly all of the data needs care in the
  // framing.
  const Bytes add = FlagBytes(2000);
  std::ofstream(local, std::ios::binary)
      .write(reinterpret_cast<const char*>(add.data()), static_cast<std::streamsize>(add.size()));
  worker->bPartOfEFS = 1;
  worker->RemoveFilesList = {"gone.txt"};
  worker->RemoveDirList = {"old"};
  worker->CreateDirList = {"made"};
  // The three lists for added files run in parallel: the entry at one index gives the path on the
  // device, the local file and its size. The target folder is the one in CreateDirList, so folders
  // must be made before files are added.
  worker->AddFilesList = {"made/add.bin"};
  worker->PartOfEFSFileNameList = {local};
  worker->PartOfEFSFileSizes = {static_cast<std::uint32_t>(add.size())};
  worker->ApplyEfsChanges();
  ASSERT_TRUE(Errors().empty()) << Errors()[0];
  EXPECT_FALSE(Get("gone.txt"));
  EXPECT_FALSE(Get("old/a"));
  EXPECT_FALSE(Dev([](sim::Efs2& e) { return e.IsDir("old"); }));
  EXPECT_EQ(Get("made/add.bin"), add);
  EXPECT_TRUE(SawStatus("Download file P030......"));
  ExpectNothingLeftOpen();
}

TEST_F(EfsSimTest, EfsChangeFailureTexts) {
  struct ChangeCase {
    const char* name;
    // Gets both the worker and the device, since a case needs a list to work on as well as a fault
    // or a tree for it to meet.
    std::function<void(TCommsThread&, sim::Efs2&)> arm;
    std::string text;
  };
  const std::vector<ChangeCase> cases = {
      {"missing file", [](TCommsThread& w, sim::Efs2&) { w.RemoveFilesList = {"nothing"}; },
       "[EFS] Fail to remove file"},
      {"sub-folder",
       [](TCommsThread& w, sim::Efs2& e) {
         e.MakeDirs("tree/sub");
         w.RemoveDirList = {"tree"};
       },
       "[EFS] Could not remove subdirectories"},
      {"unlink refused",
       [](TCommsThread& w, sim::Efs2& e) {
         // The folder needs a file, or the remover would never send the unlink that is refused
         // here.
         e.PutFile("tree/f", {1});
         e.FailNext(0x08, 13, 0);
         w.RemoveDirList = {"tree"};
       },
       "[EFS] Fail to remove the file of folder"},
      {"rmdir refused",
       [](TCommsThread& w, sim::Efs2& e) {
         e.PutFile("tree/f", {1});
         e.FailNext(0x0A, 13, 0);
         w.RemoveDirList = {"tree"};
       },
       "[EFS] Fail to remove the root of folder"},
      {"opendir refused",
       [](TCommsThread& w, sim::Efs2& e) {
         e.PutFile("tree/f", {1});
         e.FailNext(0x0B, 13, 0);
         w.RemoveDirList = {"tree"};
       },
       "[EFS] Fail to remove the root of folder"},
      {"mkdir refused",
       [](TCommsThread& w, sim::Efs2& e) {
         e.FailNext(0x09, 13, 0);
         w.CreateDirList = {"new"};
       },
       "[EFS] Fail to create directory"},
      {"open refused",
       [](TCommsThread& w, sim::Efs2& e) {
         e.FailNext(0x02, 13, 0);
         w.AddFilesList = {"a.bin"};
         w.PartOfEFSFileNameList = {"/nonexistent"};
       },
       "[Dload] Fail to send part of EFS file command"},
      {"close refused",
       [](TCommsThread& w, sim::Efs2& e) {
         e.FailNext(0x03, 9, 1);
         w.AddFilesList = {"a.bin"};
         // /dev/null opens and holds no data, which fits the size of 0. The upload itself passes,
         // and the close is the step that fails.
         w.PartOfEFSFileNameList = {"/dev/null"};
         w.PartOfEFSFileSizes = {0};
       },
       "[Dload] Fail to close part of EFS packet"},
  };
  worker->bPartOfEFS = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    worker->FResultCode = 0;
    recorder->Clear();
    // Emptied so that only the list set by the case has work to do; entries of an earlier case
    // could fail first with their own text.
    worker->RemoveFilesList.clear();
    worker->RemoveDirList.clear();
    worker->CreateDirList.clear();
    worker->AddFilesList.clear();
    worker->PartOfEFSFileNameList.clear();
    // Removes the tree that an earlier case failed to delete.
    Wipe();
    Dev([&](sim::Efs2& e) {
      e.ClearFaults();
      c.arm(*worker, e);
    });
    worker->ApplyEfsChanges();
    ASSERT_EQ(Errors().size(), 1u);
    EXPECT_EQ(Errors()[0].rfind("ERROR, " + c.text + ", Error code: ", 0), 0u) << Errors()[0];
  }
}

// The opens and closes the device received since its log was cleared: "open", "close <descriptor's
// low byte>".
std::vector<std::string> OpensAndCloses(sim::Device& device) {
  std::vector<std::string> seen;
  for (const auto& line : device.Log(sim::Channel::diag)) {
    if (line.starts_with("4b 13 02 00")) seen.push_back("open");
    // The descriptor follows the four command bytes, so its low byte is byte 4, at position 12 of
    // the log line.
    if (line.starts_with("4b 13 03 00")) seen.push_back("close " + line.substr(12, 2));
  }
  return seen;
}

// A file left open on the device (a run whose close the device refused, a program killed with a
// file open) holds the client's descriptor, and the device hands the next open another one.
TEST_F(EfsSimTest, ADescriptorLeftOpenOnTheDeviceNeverBlocksALaterOpen) {
  const Bytes data = Pattern(900, 1);
  Put("data/a.bin", data);
  // The list is written anew on each call, so the second run does not depend on what the first one
  // left in it.
  const auto backup = [&] {
    worker->UserDataDirList.clear();
    worker->UserDataFilesList = {"data/a.bin"};
    Backup();
  };
  const auto leaveOneOpen = [&](const std::function<void()>& run) {
    // The refused close leaves descriptor 0 open on the device, the state the next run has to cope
    // with.
    Dev([](sim::Efs2& e) { e.FailNext(0x03, 9, 1); });
    run();
    ASSERT_EQ(Dev([](sim::Efs2& e) { return e.OpenDescriptors(); }), 1u);
    worker->FResultCode = 0;
    recorder->Clear();
    // The log now starts empty, so the sequence compared later belongs to the second run alone.
    device_->ClearLog();
  };
  // The other descriptor is closed at once, the stale one once, and the next try gets its own.
  const std::vector<std::string> reclaimed = {"open", "close 01", "close 00", "open", "close 00"};

  leaveOneOpen(backup);
  backup();
  EXPECT_TRUE(Errors().empty()) << Errors()[0];
  EXPECT_EQ(ReadLocal(Mirror() + "/data/a.bin"), data);
  EXPECT_EQ(OpensAndCloses(*device_), reclaimed);
  ExpectNothingLeftOpen();

  Wipe();
  leaveOneOpen([&] { worker->RestoreUserDataFiles(); });
  worker->RestoreUserDataFiles();
  // A restore only notes its failures, so Errors would be empty even after a bad run without this
  // call. It also shows that the note from the first run was not carried over.
  worker->ReportUserFilesNotRestored();
  EXPECT_TRUE(Errors().empty()) << Errors()[0];
  EXPECT_EQ(Get("data/a.bin"), data);
  EXPECT_EQ(OpensAndCloses(*device_), reclaimed);
  ExpectNothingLeftOpen();
}

TEST_F(EfsSimTest, LeavingTheBusClosesEveryDescriptorAsAPowerCycleDoes) {
  Put("data/a.bin", Pattern(900, 1));
  worker->UserDataFilesList = {"data/a.bin"};
  Dev([](sim::Efs2& e) { e.FailNext(0x03, 9, 1); });
  Backup();
  ASSERT_EQ(Dev([](sim::Efs2& e) { return e.OpenDescriptors(); }), 1u);
  device_->Unplug();
  // The module can still be asked after the device has left the bus. Both kinds of handle are
  // gone, while the file checked next has stayed.
  EXPECT_EQ(Dev([](sim::Efs2& e) { return e.OpenDescriptors() + e.OpenDirHandles(); }), 0u);
  EXPECT_EQ(Get("data/a.bin"), Pattern(900, 1));
}

TEST_F(EfsSimTest, ALostPortFailsTheFolderRemover) {
  Put("tree/f", {1});
  worker->bPartOfEFS = 1;
  worker->RemoveDirList = {"tree"};
  device_->Unplug();
  // Waits until the port is really gone, so the remover meets a lost port from its first request.
  ASSERT_TRUE(WaitAbsent());
  worker->ApplyEfsChanges();
  ASSERT_EQ(Errors().size(), 1u);
  // A lost port has a text of its own, different from those for a folder operation that the device
  // refuses.
  EXPECT_NE(Errors()[0].find("[EFS] Fail to remove the entire directory"), std::string::npos);
}

}  // namespace
}  // namespace corvane
