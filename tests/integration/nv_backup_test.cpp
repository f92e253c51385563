// NV and RF NV backup and restore against the device simulator over its pseudo-terminals.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "backup/buffered_backup_writer.h"
#include "backup/nv_protocol.h"
#include "core/comms_thread.h"
#include "core/flash_src_ui_form.h"
#include "sim/nv_items.h"
#include "sim_fixture.h"
#include "tests/support/com_ports.h"
#include "tests/support/worker_recorder.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testsupport::StatusLine;

// A missing file reads as zero bytes, so the size checks in the tests also catch a backup that was
// never created.
Bytes ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}
// Replaces the content of an existing file. It doesn't create folders, so the parent must exist
// already.
void WriteFile(const fs::path& p, const Bytes& b) {
  std::ofstream out(p, std::ios::binary);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}
bool Contains(const std::vector<std::string>& texts, const std::string& t) {
  return std::find(texts.begin(), texts.end(), t) != texts.end();
}

// Fixture for the diagnostic side: the worker reaches the simulator's diag node through port
// number 5 and writes NV records to bakFile and RF NV records to Fnv1bakFile. Tests choose the
// items through the two lists, prepare the simulator's items through OnDevice, run a backup or
// restore on the worker, then compare the files, the device and the recorded texts.
class NvBackupTest : public simtest::SimTest {
 protected:
  // The node can be asked for once the base set-up has run, and the port must be mapped before it
  // is opened. If the handle isn't open the test body is skipped, as no exchange could work. The
  // recorder is cleared at the end so that tests see their own texts.
  void SetUp() override {
    SimTest::SetUp();
    ports.Add(5, Node(sim::Role::diag).string());
    worker.ComPort = 5;
    worker.ProjectNumber = 1013;
    worker.OpenDiagPort();
    ASSERT_TRUE(worker.FDiagHandle.IsOpen());
    folder = dir_.path() / "backup";
    fs::create_directories(folder);
    worker.bakFile = (folder / "nv.bak").string();
    worker.Fnv1bakFile = (folder / "nv1.bak").string();
    recorder.Clear();
  }
  // Closes the handle in worker.FDiagHandle before the simulator goes away. Tests that lend the
  // handle to another worker move it back, so that this finds it.
  void TearDown() override {
    worker.ClosePort(worker.FDiagHandle, 1);
    SimTest::TearDown();
  }

  // Gives a direct reference into the simulator, so it is used inside OnDevice and not from a test
  // body.
  sim::NvItems& Sim() { return *device_->Find<sim::NvItems>(); }
  // Runs f through the device's Call and hands back its result by value, so no reference into the
  // simulator escapes. The call has to finish before this returns, which is why f may capture
  // locals by reference. Lambdas that merely change settings return 0 to give it a value.
  template <typename F>
  auto OnDevice(F f) {
    return device_->Call([&] { return f(Sim()); });
  }
  // The cleared list supplies the item -1 that ends a walk over NV items, so the entries copied to
  // the front must leave at least one cleared entry behind them. The copy itself checks no bounds.
  void UseNvItems(std::initializer_list<tagNvItem> items) {
    worker.NvBackupItems = ClearedNvList();
    std::copy(items.begin(), items.end(), worker.NvBackupItems.begin());
  }
  // RF lists end at item 0, not -1, hence the different starting list. Mixing up the two would
  // leave the walk without the end mark it looks for.
  void UseRfItems(std::initializer_list<tagNvItem> items) {
    worker.RfNvBackupItems = InitialNvList();
    std::copy(items.begin(), items.end(), worker.RfNvBackupItems.begin());
  }
  // Builds a record as the NV backup file stores it: the item number, low byte first, then the
  // data. Item 141 is 0x008D and gives 8D 00; with 128 bytes of data that makes the 130 bytes the
  // tests count in.
  Bytes NvRecordOf(std::uint16_t item, const sim::NvData& d) {
    Bytes r(2 + d.size());
    r[0] = static_cast<std::uint8_t>(item & 0xFF);
    r[1] = static_cast<std::uint8_t>(item >> 8);
    std::copy(d.begin(), d.end(), r.begin() + 2);
    return r;
  }

  TFlashSrcUiForm form;
  // The form comes before the worker and the worker before the recorder, since each is handed the
  // one above it; destruction runs the other way round.
  TCommsThread worker{&form, nullptr};
  testsupport::WorkerRecorder recorder{worker};
  testsupport::ScopedComPorts ports;
  fs::path folder;
};

TEST_F(NvBackupTest, TheLteTablesSurviveARewriteByteForByte) {
  worker.strLTEType = "LTE";
  worker.BuildNVItemTable();
  worker.BackupNV();
  worker.BackupRfNV();
  ASSERT_EQ(worker.ResultCode(), 0) << worker.FStatusText;

  // One 130-byte record per item read, in list order; one RF record per RF item.
  const Bytes nv = ReadFile(worker.bakFile);
  ASSERT_EQ(nv.size(), 1077u * 130u);
  EXPECT_EQ(Bytes(nv.begin(), nv.begin() + 130), NvRecordOf(141, sim::NvItems::CalibratedNv(141)));
  const Bytes rf = ReadFile(worker.Fnv1bakFile);
  const auto rf_data = sim::NvItems::CalibratedRfNv(20274);
  // An RF record has a four-byte head, item and length, both low byte first: 20274 is 0x4F32 and
  // so starts 32 4F. Unlike an NV record its data length varies, so the file can be split just by
  // walking from head to head.
  Bytes first_rf{0x32, 0x4F, static_cast<std::uint8_t>(rf_data.size()), 0x00};
  first_rf.insert(first_rf.end(), rf_data.begin(), rf_data.end());
  EXPECT_EQ(Bytes(rf.begin(), rf.begin() + static_cast<std::ptrdiff_t>(first_rf.size())), first_rf);
  ASSERT_EQ(ParseRfNvBackup(rf)->size(), 207u);

  EXPECT_EQ(device_->Control("rewrite modem"), "OK");
  // Confirms that the calibrated value is gone before the restore; otherwise the loops below would
  // prove nothing.
  EXPECT_EQ(OnDevice([](auto& s) { return s.Nv(141); }), sim::NvItems::FactoryNv(141));

  worker.RestoreNV();
  worker.RestoreRfNV();
  ASSERT_EQ(worker.ResultCode(), 0) << worker.FStatusText;
  EXPECT_EQ(worker.FRestoreIncomplete, 0);
  // Walks the same list the backup used, up to its -1 end mark, and asks the device for each item,
  // so one that was dropped anywhere between backup and restore is found by number.
  for (std::size_t i = 0; worker.NvBackupItems[i].item != -1; ++i) {
    const auto item = static_cast<std::uint16_t>(worker.NvBackupItems[i].item);
    ASSERT_EQ(OnDevice([item](auto& s) { return s.Nv(item); }), sim::NvItems::CalibratedNv(item))
        << item;
  }
  for (std::size_t i = 0; worker.RfNvBackupItems[i].item != 0; ++i) {
    const auto item = static_cast<std::uint16_t>(worker.RfNvBackupItems[i].item);
    ASSERT_EQ(OnDevice([item](auto& s) { return s.RfNv(item); }),
              sim::NvItems::CalibratedRfNv(item))
        << item;
  }
  const auto texts = recorder.Texts();
  // Each text is expected twice because the NV pass and the RF pass both end with it.
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "Backup NV......OK"), 2);
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "Restore NV......OK"), 2);
}

TEST_F(NvBackupTest, InactiveAndRefusedItemsAreSkippedAndNamed) {
  UseNvItems({{141, "NV_THERM_I"}, {5479, "NV_ENH_THERM_I"}, {1881, "NV_VCO_TEMP_I"}});
  UseRfItems({{20274, "RFNV_LTE_B3_RX_CAL_CHAN_I"},
              {20278, "RFNV_LTE_B3_RX_GAIN_I"},
              {20279, "RF_C"},
              {20294, "RF_D"}});
  // Four different refusals, one on the NV side and three on the RF side. All of them must cost
  // just the item concerned, not the run.
  OnDevice([](auto& s) {
    s.SetNvStatus(5479, 5);
    s.SetRfError(20274, 1);
    s.SetRfError(20278, 5);
    s.SetRfError(20279, 6);
    return 0;
  });
  worker.FBackedUpNvItems = ClearedNvList();  // as every build leaves it
  worker.BackupNV();
  worker.BackupRfNV();
  ASSERT_EQ(worker.ResultCode(), 0) << worker.FStatusText;
  const Bytes nv = ReadFile(worker.bakFile);
  // Two records of 130 bytes from three items: 5479 leaves no gap or filler, so the record of 1881
  // follows directly on that of 141.
  ASSERT_EQ(nv.size(), 260u);
  EXPECT_EQ(Bytes(nv.begin() + 130, nv.end()), NvRecordOf(1881, sim::NvItems::CalibratedNv(1881)));
  const auto rf = ParseRfNvBackup(ReadFile(worker.Fnv1bakFile));
  ASSERT_EQ(rf->size(), 1u);
  EXPECT_EQ((*rf)[0].item, 20294);
  // The record of items read: the RF pass writes over the NV pass's first entries.
  EXPECT_EQ(worker.FBackedUpNvItems[0].item, 20294);
  // The NV pass had left 141 and 1881 here. The RF pass read a single item and replaced entry 0
  // alone, so 1881 is still in place and the end mark follows it.
  EXPECT_EQ(worker.FBackedUpNvItems[1].item, 1881);
  EXPECT_EQ(worker.FBackedUpNvItems[2].item, -1);

  const auto lines = recorder.Lines();
  // Compares the whole status line, kind included: a skipped item is announced as an ordinary
  // message and not as a failure.
  EXPECT_NE(
      std::find(lines.begin(), lines.end(),
                StatusLine{csMessage, "[5479]NV_ENH_THERM_I:NV status Error Received:Item inactive",
                           mtNormal}),
      lines.end());
  EXPECT_TRUE(Contains(recorder.Texts(),
                       "[20278]RFNV_LTE_B3_RX_GAIN_I:status Error Received:Item inactive"));
  EXPECT_TRUE(Contains(recorder.Texts(), "[20279]RF_C:Bad parameter in command block"));
}

TEST_F(NvBackupTest, TheUitItemsAreReadOnlyWhereTheyBelong) {
  struct Case {
    int project, new_ways;
    std::size_t records;
  };
  // Projects 38 and 48 read both UIT items plus the ordinary one, three records in all. Another
  // project, or the new ways switched on, leaves just the ordinary item.
  for (const auto& c : {Case{38, 0, 3}, Case{48, 0, 3}, Case{36, 0, 1}, Case{38, 1, 1}}) {
    SCOPED_TRACE(::testing::Message() << "project " << c.project << " new ways " << c.new_ways);
    TCommsThread w(&form, nullptr);
    // A fresh worker for each case starts with no state from the one before. It borrows the open
    // handle, which is moved back right after the backup and before the assertions, so a failing
    // case still leaves the handle for the tear-down.
    w.FDiagHandle = std::move(worker.FDiagHandle);
    w.ProjectNumber = c.project;
    w.UIT_NewWays = c.new_ways;
    // Each case gets its own name, such as uit380 or uit381, so no case meets a backup left by
    // another.
    w.bakFile =
        (folder / ("uit" + std::to_string(c.project) + std::to_string(c.new_ways))).string();
    w.NvBackupItems = ClearedNvList();
    w.NvBackupItems[0] = {6503, "NV_QBR_APP_UIT87_I"};
    w.NvBackupItems[1] = {6504, "NV_QBR_APP_UIT89_I"};
    w.NvBackupItems[2] = {1738, "NV_C0_BC0_RX_CAL_CHAN_I"};
    w.BackupNV();
    worker.FDiagHandle = std::move(w.FDiagHandle);
    const Bytes nv = ReadFile(w.bakFile);
    ASSERT_EQ(nv.size(), c.records * 130);
    // The first byte of the file is the low byte of the first record's item, which tells whether
    // the UIT items came first or were left out.
    EXPECT_EQ(nv[0], c.records == 3 ? 0x67 : 0xCA);  // 6503 = 0x1967, 1738 = 0x06CA
  }
}

TEST_F(NvBackupTest, AStopEndsTheBackupAtOnce) {
  UseNvItems({{141, "NV_THERM_I"}, {5479, "NV_ENH_THERM_I"}, {1881, "NV_VCO_TEMP_I"}});
  // The pattern is the start of the request as hex text: the command byte, then the item low byte
  // first. 5479 is 0x1567, hence 67 15. The log is cleared next, so that two entries in it mean
  // the requests for 141 and 5479.
  device_->AddFault({sim::Channel::diag, sim::FaultKind::no_reply, "26 67 15", 0, 0, ""});
  device_->ClearLog();
  // The backup blocks while it waits for the missing reply, so it needs its own thread for Stop to
  // be called meanwhile.
  std::thread run([&] { worker.BackupNV(); });
  // The second item's request has reached the device, which does not answer it.
  const bool reached =
      simtest::WaitFor([&] { return device_->Log(sim::Channel::diag).size() >= 2; });
  // Stop and join come before the assertion on reached. Leaving the function with a thread that is
  // still joinable would terminate the whole test program.
  worker.Stop();
  run.join();
  ASSERT_TRUE(reached);
  EXPECT_EQ(worker.ResultCode(), kResultStopped);
  EXPECT_EQ(ReadFile(worker.bakFile), NvRecordOf(141, sim::NvItems::CalibratedNv(141)));
  const auto lines = recorder.Lines();
  EXPECT_EQ(lines.back(), (StatusLine{csClosed, "Fail to backup NV......", mtFail}));
  // A stop has its own result code and closing line, but it is not reported as an error.
  EXPECT_TRUE(recorder.Errors().empty());
}

// The records go to the file in large writes; a backup that a failure or a stop ends still holds
// every record it received, those already written out and those collected since.
TEST_F(NvBackupTest, ABackupThatEndsEarlyHoldsEveryRecordItReceived) {
  worker.strLTEType = "LTE";
  worker.BuildNVItemTable();
  worker.BackupNV();
  worker.BackupRfNV();
  ASSERT_EQ(worker.ResultCode(), 0) << worker.FStatusText;
  // The complete backups are held in memory as the reference, since the rounds below write to the
  // same file names again.
  const Bytes full_nv = ReadFile(worker.bakFile);
  const auto full_rf = ParseRfNvBackup(ReadFile(worker.Fnv1bakFile));
  ASSERT_TRUE(full_rf);

  struct Case {
    const char* name;
    bool rf;
    std::size_t index;  // the list entry the backup ends at
    bool stop;          // a stop while the device keeps it unanswered, else a status failure
  };
  // 700 NV records lie beyond the first large write; 150 RF records within it.
  for (const Case c :
       {Case{"NV, failure", false, 700, false}, Case{"NV, stop", false, 700, true},
        Case{"RF NV, failure", true, 150, false}, Case{"RF NV, stop", true, 150, true}}) {
    SCOPED_TRACE(c.name);
    // The round before ended with a nonzero code, which would otherwise pass for this round's
    // failure.
    worker.FResultCode = 0;
    // Builds the lists afresh and clears the record of items read, so a round doesn't start from
    // what the one before it had entered there.
    worker.BuildNVItemTable();
    const auto item = static_cast<std::uint16_t>(
        (c.rf ? worker.RfNvBackupItems : worker.NvBackupItems)[c.index].item);
    const Bytes request = c.rf ? FtmRfNvReadRequest(item) : NvReadRequest(item);
    // The first bytes of the request identify the item: three are enough for NV, the command byte
    // and the two item bytes, while the RF request needs twelve. The text serves both as the
    // fault's pattern and for finding the request in the log.
    const std::string match = sim::HexText(std::span(request).first(c.rf ? 12 : 3));
    if (c.stop) {
      device_->AddFault({sim::Channel::diag, sim::FaultKind::no_reply, match, 0, 0, ""});
    } else {
      OnDevice([&](auto& s) {
        if (c.rf) {
          // Unlike the codes 1, 5 and 6 that the skipping test uses for RF items, this one has to
          // end the backup.
          s.SetRfError(item, 7);
        } else {
          s.SetNvStatus(item, 0x0700);
        }
        return 0;
      });
    }
    device_->ClearLog();
    // Atomic because the backup thread sets it while the test thread polls it.
    std::atomic<bool> ended{false};
    std::thread run([&] {
      c.rf ? worker.BackupRfNV() : worker.BackupNV();
      ended = true;
    });
    bool reached = true;
    if (c.stop) {
      // Hundreds of exchanges come first; a backup that ends before the item ends the wait too.
      const auto atItem = [&] {
        const auto log = device_->Log(sim::Channel::diag);
        // The newest request must be the one for the item, which means the records before it have
        // been dealt with. The empty check is needed because back() on an empty log is undefined.
        return !log.empty() && log.back().starts_with(match);
      };
      simtest::WaitFor([&] { return ended || atItem(); }, simtest::kLongWait);
      // Decided before Stop is called, because the stop itself makes the backup end and sets the
      // flag.
      reached = !ended && atItem();
      worker.Stop();
    }
    run.join();
    ASSERT_TRUE(reached);
    if (c.stop) {
      EXPECT_EQ(worker.ResultCode(), kResultStopped);
    } else {
      EXPECT_NE(worker.ResultCode(), 0);
      EXPECT_FALSE(recorder.Errors().empty());
    }
    if (c.rf) {
      const auto records = ParseRfNvBackup(ReadFile(worker.Fnv1bakFile));
      ASSERT_TRUE(records);
      // For RF items the number of records equals the index of the failing entry, so entries 0 to
      // 149 must all have been stored.
      ASSERT_EQ(records->size(), c.index);
      for (std::size_t i = 0; i < c.index; ++i) {
        EXPECT_EQ((*records)[i].item, (*full_rf)[i].item);
        EXPECT_EQ((*records)[i].data, (*full_rf)[i].data);
      }
    } else {
      const Bytes nv = ReadFile(worker.bakFile);
      // No record may be cut in two, however the writes were grouped.
      ASSERT_EQ(nv.size() % kNvRecordSize, 0u);
      // Every record up to the item the backup ended at, byte for byte.
      const auto at = static_cast<std::ptrdiff_t>(nv.size());
      ASSERT_GE(full_nv.size(), nv.size());
      EXPECT_EQ(nv, Bytes(full_nv.begin(), full_nv.begin() + at));
      ASSERT_LT(nv.size(), full_nv.size());
      // The list index isn't compared with the record count here, since list entries may be left
      // out of a backup, as the UIT items are. Instead, the next record in the full backup must be
      // that of the item where this run ended. The size check above keeps both bytes within the
      // vector.
      EXPECT_EQ(full_nv[nv.size()] | (full_nv[nv.size() + 1] << 8), item);
      // Makes sure the run got past one large write, so the file joins data written earlier with
      // records still held in the buffer at the end.
      EXPECT_GT(nv.size(), BufferedBackupWriter::kFlushSize);
    }
    // The failure and stop rounds of each kind use the same item. A leftover status would turn the
    // stop round into a failure, so the faults and both kinds of status are reset, whichever was
    // set.
    device_->ClearFaults();
    OnDevice([&](auto& s) {
      s.SetNvStatus(item, 0);
      s.SetRfError(item, 0);
      return 0;
    });
  }
}

TEST_F(NvBackupTest, AStatusFailureEndsTheBackupAndTheRun) {
  UseNvItems({{141, "NV_THERM_I"}, {1881, "NV_VCO_TEMP_I"}, {1882, "X"}});
  OnDevice([](auto& s) {
    s.SetNvStatus(1881, 0x0700);
    return 0;
  });
  worker.BackupNV();
  EXPECT_NE(worker.ResultCode(), 0);
  ASSERT_EQ(recorder.Errors().size(), 1u);
  EXPECT_TRUE(recorder.Errors()[0].starts_with("ERROR, [1881]NV_VCO_TEMP_I:Item was read-only"));
  EXPECT_EQ(ReadFile(worker.bakFile).size(), 130u);
  // Two reads, for 141 and 1881: item 1882 is never asked for once the failure has come, and the
  // failing item isn't tried again.
  EXPECT_EQ(OnDevice([](auto& s) { return s.NvReads(); }), 2);
}

TEST_F(NvBackupTest, CorruptShortAndForeignRepliesAreRetriedAndNeverStored) {
  UseNvItems({{141, "NV_THERM_I"}, {5479, "NV_ENH_THERM_I"}, {1881, "NV_VCO_TEMP_I"}});
  // Each item meets a different bad reply: a broken checksum for 141 (0x8D), a reply that is too
  // short for 5479, and for 1881 a reply belonging to another item. The last arrives twice, so a
  // single retry would not be enough.
  device_->AddFault({sim::Channel::diag, sim::FaultKind::bad_crc, "26 8d 00", 1, 0, ""});
  OnDevice([](auto& s) {
    s.ShortReplies(5479, 1);
    s.StaleReplies(1881, 2);  // answered twice with the reply that went to 5479
    return 0;
  });
  worker.BackupNV();
  ASSERT_EQ(worker.ResultCode(), 0) << worker.FStatusText;
  Bytes expected = NvRecordOf(141, sim::NvItems::CalibratedNv(141));
  for (const auto& r : {NvRecordOf(5479, sim::NvItems::CalibratedNv(5479)),
                        NvRecordOf(1881, sim::NvItems::CalibratedNv(1881))}) {
    expected.insert(expected.end(), r.begin(), r.end());
  }
  EXPECT_EQ(ReadFile(worker.bakFile), expected);
  // Three items, plus one repeat for the checksum, one for the short reply and two for the foreign
  // ones, make seven requests. More would mean needless retries; fewer, that a bad reply was
  // accepted.
  EXPECT_EQ(OnDevice([](auto& s) { return s.NvReads(); }), 3 + 1 + 1 + 2);
}

TEST_F(NvBackupTest, AnEarlierBackupIsKeptBesideTheNewOne) {
  // The two fill bytes tell the old files apart. As ".1" is taken, the current file must move to
  // ".2" and leave ".1" untouched, so a higher number is the later backup here.
  WriteFile(worker.bakFile, Bytes(130, 0x11));
  WriteFile(worker.bakFile + ".1", Bytes(130, 0x22));
  UseNvItems({{141, "NV_THERM_I"}});
  worker.BackupNV();
  EXPECT_EQ(worker.ResultCode(), 0);
  EXPECT_EQ(ReadFile(worker.bakFile), NvRecordOf(141, sim::NvItems::CalibratedNv(141)));
  EXPECT_EQ(ReadFile(worker.bakFile + ".1"), Bytes(130, 0x22));
  EXPECT_EQ(ReadFile(worker.bakFile + ".2"), Bytes(130, 0x11));
}

TEST_F(NvBackupTest, ABackupFileThatCannotBeCreatedFailsTheRunBeforeTheDeviceIsTouched) {
  // The folder doesn't exist and the backup must not create it. Zero reads below show that the
  // file is opened before the first request goes out.
  worker.bakFile = (folder / "missing" / "nv.bak").string();
  UseNvItems({{141, "NV_THERM_I"}});
  worker.BackupNV();
  EXPECT_NE(worker.ResultCode(), 0);
  EXPECT_EQ(OnDevice([](auto& s) { return s.NvReads(); }), 0);
  const auto lines = recorder.Lines();
  EXPECT_NE(
      std::find(lines.begin(), lines.end(), StatusLine{csClosed, "Fail to create......", mtFail}),
      lines.end());
  ASSERT_EQ(recorder.Errors().size(), 1u);
  EXPECT_TRUE(
      recorder.Errors()[0].starts_with("ERROR, Could not create backup file: " + worker.bakFile));
}

TEST_F(NvBackupTest, AnRfBackupFileThatCannotBeCreatedFailsTheRun) {
  worker.Fnv1bakFile = (folder / "missing" / "nv1.bak").string();
  UseRfItems({{20274, "RFNV_LTE_B3_RX_CAL_CHAN_I"}});
  worker.BackupRfNV();
  EXPECT_NE(worker.ResultCode(), 0);
  // The same order holds for the RF pass: with no file to write to, no RF item is requested.
  EXPECT_EQ(OnDevice([](auto& s) { return s.RfReads(); }), 0);
}

TEST_F(NvBackupTest, RestoreFileChecks) {
  struct Case {
    const char* what;
    // No value means the file is not created at all, whereas an empty Bytes creates one of zero
    // length. The two are treated differently: a missing file is an error, an empty one just a
    // message with result code 0.
    std::optional<Bytes> nv;
    std::string error;  // empty: no error
    std::string status;
  };
  const std::vector<Case> cases = {
      {"missing", std::nullopt, "Could not open backup file: ", ""},
      {"empty", Bytes{}, "", "Backup file length <= 0"},
      {"131 bytes", Bytes(131, 0), "backup file size error: ", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // This worker is never given a port, so the outcome has to come from the checks on the file.
    TCommsThread w(&form, nullptr);
    testsupport::WorkerRecorder rec(w);
    w.bakFile = (folder / (std::string(c.what) + ".bak")).string();
    if (c.nv) WriteFile(w.bakFile, *c.nv);
    w.RestoreNV();
    if (c.error.empty()) {
      EXPECT_EQ(w.ResultCode(), 0);
      EXPECT_TRUE(Contains(rec.Texts(), c.status));
    } else {
      ASSERT_EQ(rec.Errors().size(), 1u);
      EXPECT_TRUE(rec.Errors()[0].starts_with("ERROR, " + c.error + w.bakFile));
    }
  }
}

TEST_F(NvBackupTest, RfRecordsAreCheckedBeforeAnyIsWritten) {
  // A good record, then one whose length runs past the end of the file.
  WriteFile(worker.Fnv1bakFile, {0x32, 0x4F, 0x01, 0x00, 0xAB, 0x36, 0x4F, 0x09, 0x00, 0x01});
  worker.RestoreRfNV();
  ASSERT_EQ(recorder.Errors().size(), 1u);
  EXPECT_TRUE(recorder.Errors()[0].starts_with("ERROR, Could not read from BIN file: " +
                                               worker.Fnv1bakFile));
  // Even the good first record stays unwritten, so a damaged file can't leave the device half
  // restored.
  EXPECT_EQ(OnDevice([](auto& s) { return s.RfWrites(); }), 0);

  // A record longer than the block buffer is refused the same way.
  TCommsThread w(&form, nullptr);
  testsupport::WorkerRecorder rec(w);
  w.Fnv1bakFile = (folder / "long.bak").string();
  // The length bytes 01 20 mean 0x2001, or 8193. The file is then filled to that full length, so
  // the record is complete and its size alone is the reason to refuse it.
  Bytes longer{0x32, 0x4F, 0x01, 0x20};
  longer.resize(4 + 8193, 0x01);
  WriteFile(w.Fnv1bakFile, longer);
  w.RestoreRfNV();
  EXPECT_EQ(rec.Errors().size(), 1u);
}

TEST_F(NvBackupTest, RestoreWritesRecordsAndKnowsWhenOneStayedUnwritten) {
  // Records for 141, 5479 (inactive in the new firmware), 1881 and an RF record of length 0.
  Bytes nv;
  for (std::uint16_t item : {141, 5479, 1881}) {
    sim::NvData d{};
    // Each record is filled with the low byte of its item, which makes a mix-up visible: 141 gives
    // 0x8D, and 1881, being 0x0759, gives 0x59. That is why the later check on 1881 casts in the
    // same way.
    d.fill(static_cast<std::uint8_t>(item));
    const auto r = NvRecordOf(item, d);
    nv.insert(nv.end(), r.begin(), r.end());
  }
  WriteFile(worker.bakFile, nv);
  // D4 5C is item 23764 and the length is zero. Such a record is a valid one and must not be taken
  // for the end of the file or for damage.
  WriteFile(worker.Fnv1bakFile, {0xD4, 0x5C, 0x00, 0x00});
  OnDevice([](auto& s) {
    s.SetNvStatus(5479, 5);
    return 0;
  });
  worker.RestoreNV();
  worker.RestoreRfNV();
  EXPECT_EQ(worker.ResultCode(), 0) << worker.FStatusText;
  // The inactive item doesn't fail the run, so the result code stays 0; this flag is what tells
  // the caller that the restore was not complete.
  EXPECT_EQ(worker.FRestoreIncomplete, 1);
  EXPECT_EQ(OnDevice([](auto& s) { return s.Nv(141)[0]; }), 141);
  EXPECT_EQ(OnDevice([](auto& s) { return s.Nv(1881)[0]; }), static_cast<std::uint8_t>(1881));
  EXPECT_TRUE(OnDevice([](auto& s) { return s.RfNv(23764); }).empty());
  // Named by the record's own item (this worker read nothing, so it has no name for it).
  EXPECT_TRUE(Contains(recorder.Texts(), "[5479]:NV status Error Received:Item inactive"));
}

TEST_F(NvBackupTest, ConfiguredNvLinesAreAllCheckedBeforeAnyIsWritten) {
  // The first line is well formed and the second has a G, which is no hex digit. Writing line by
  // line would have changed 550 before the mistake was noticed.
  worker.NVItemList = {"550:0A,FF,01", "551:0G"};
  worker.WriteConfiguredNVItems();
  ASSERT_EQ(recorder.Errors().size(), 1u);
  EXPECT_TRUE(recorder.Errors()[0].starts_with("ERROR, String to hex failed!"));
  EXPECT_EQ(OnDevice([](auto& s) { return s.NvWrites(); }), 0);

  TCommsThread w(&form, nullptr);
  testsupport::WorkerRecorder rec(w);
  // A new worker starts without the failure of the first part. It takes over the open handle and
  // gives it back at the end for the tear-down.
  w.FDiagHandle = std::move(worker.FDiagHandle);
  w.NVItemList = {"550:0A,FF,01", "552:7E"};
  w.WriteConfiguredNVItems();
  EXPECT_EQ(w.ResultCode(), 0) << w.FStatusText;
  // The line gives three bytes and the rest of the item is expected to be zero, so a short line
  // replaces the whole item and keeps nothing of its old tail.
  sim::NvData d550{};
  d550[0] = 0x0A;
  d550[1] = 0xFF;
  d550[2] = 0x01;
  EXPECT_EQ(OnDevice([](auto& s) { return s.Nv(550); }), d550);
  EXPECT_EQ(OnDevice([](auto& s) { return s.Nv(552)[0]; }), 0x7E);
  EXPECT_TRUE(Contains(rec.Texts(), "[550]Write NV......OK"));

  OnDevice([](auto& s) {
    // The line itself is valid here and the device turns down the write. For a configured item
    // that is an error, whereas the restore passes over an inactive one.
    s.SetNvStatus(553, 7);
    return 0;
  });
  w.NVItemList = {"553:01"};
  w.WriteConfiguredNVItems();
  ASSERT_EQ(rec.Errors().size(), 1u);
  EXPECT_TRUE(rec.Errors()[0].starts_with("ERROR, Custom NV:Item was read-only"));
  worker.FDiagHandle = std::move(w.FDiagHandle);
}

}  // namespace
}  // namespace corvane
