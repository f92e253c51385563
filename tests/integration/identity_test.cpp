// Identity values against the device simulator: read, "at.bak", restore after a rewrite.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/comms_thread.h"
#include "core/flash_src_ui_form.h"
#include "platform/ini_file.h"
#include "sim_fixture.h"
#include "tests/support/com_ports.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/worker_recorder.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps each CR LF pair as two characters, so a test can compare a file byte for byte.
// A file that can't be opened gives an empty string, not an exception, so a missing at.bak shows
// up as a failed comparison.
std::string ReadText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
bool Contains(const std::vector<std::string>& texts, const std::string& t) {
  return std::find(texts.begin(), texts.end(), t) != texts.end();
}

// Identity keys of the simulator that the restore must bring back.
const char* const kKeys[] = {"sn",      "imei",     "bluetooth", "salescount", "salesinfo",
                             "wifical", "testinfo", "uit87",     "uit89"};

// Fixture for the AT side: the worker talks to the simulator's AT node through port number 6, and
// the recorder collects the status texts and errors the worker emits. A typical test goes
// ReadBackupInfo, which fills the worker's fields, then WriteATBackup, which puts them in at.bak,
// then a modem rewrite, then RestoreBackupInfo. The tests judge the outcome by asking the device
// itself and not just by the worker's return values.
class IdentityTest : public simtest::SimTest {
 protected:
  // The base set-up comes first because Node and dir_ are used right after it, and the port number
  // must be mapped before OpenSerialPort looks it up. A failed assertion here skips the test body.
  // Clearing the recorder last means texts from this opening can't satisfy a later check.
  void SetUp() override {
    SimTest::SetUp();
    ports.Add(6, Node(sim::Role::at).string());
    worker.SerialComPort = 6;
    worker.ProjectNumber = 1013;
    ASSERT_EQ(worker.OpenSerialPort(), 1);
    folder = dir_.path() / "backup";
    fs::create_directories(folder);
    worker.atbakFile = (folder / "at.bak").string();
    recorder.Clear();
  }
  // The worker lets go of its port while the simulator is still there; the base tear-down follows.
  void TearDown() override {
    worker.ClosePort(worker.FATHandle, 1);
    SimTest::TearDown();
  }
  // AT lines the device received that start with `prefix`.
  int Received(const std::string& prefix) {
    int n = 0;
    for (const auto& line : device_->Log(sim::Channel::at))
      n += line.find(prefix) != std::string::npos;
    return n;
  }

  TFlashSrcUiForm form;
  // Declaration order matters: the worker takes the form's address and the recorder takes the
  // worker, so each must be built after what it refers to, and is destroyed before it.
  TCommsThread worker{&form, nullptr};
  testsupport::WorkerRecorder recorder{worker};
  testsupport::ScopedComPorts ports;
  fs::path folder;
};

TEST_F(IdentityTest, AFullReadIsKeptInAtBakAndRestoredAfterARewrite) {
  std::map<std::string, std::string> original;
  // Taken before the rewrite, because afterwards the device no longer holds these values to
  // compare with.
  for (const char* k : kKeys) original[k] = device_->GetIdentity(k);

  ASSERT_EQ(worker.ReadBackupInfo(), 1) << worker.FStatusText;
  EXPECT_EQ(worker.FReadSN, 1);
  EXPECT_EQ(worker.FReadIMEI, 1);
  EXPECT_EQ(worker.FReadTESTINF, 1);
  EXPECT_EQ(worker.FReadMEID, 0);
  worker.WriteATBackup();
  ASSERT_EQ(worker.ResultCode(), 0) << worker.FStatusText;
  // Comparing the whole text also fixes the order of the lines and the absence of others: bMEID=0
  // and bIMEI_1=0 have no matching line under [Data], while each flag of 1 has its value there.
  EXPECT_EQ(ReadText(worker.atbakFile),
            "[BACKUP]\r\nbSN=1\r\nESN=0\r\nbIMEI=1\r\nbIMEI_1=0\r\nbMEID=0\r\nbBLUETOOTH=1\r\n"
            "bSalesCount=1\r\nbWifiCal=1\r\nbSalesInfo=1\r\nbTESTINF=1\r\nbUIT87=1\r\nbUIT89=1\r\n"
            "[Data]\r\nSN=QB1234567890\r\nIMEI=358240051111110\r\n"
            "BLUETOOTHADDR=00:1A:7D:DA:71:13\r\nSalesCount=3\r\n"
            "WifiCal=WIFICAL 0A1B2C3D4E5F\r\nSalesInfo=SOLD 2026-03-14 STORE 0412\r\n"
            "TESTINF=CAL:PASS,FT:PASS,BT:PASS\r\nUIT87=PASS\r\nUIT89=PASS\r\n");

  EXPECT_EQ(device_->Control("rewrite modem"), "OK");
  // Shows that the rewrite really changed the device; without it the comparison after the restore
  // could pass with nothing written.
  EXPECT_NE(device_->GetIdentity("imei"), original["imei"]);

  EXPECT_EQ(worker.RestoreBackupInfo(), 1);
  EXPECT_EQ(worker.ResultCode(), 0) << worker.FStatusText;
  for (const char* k : kKeys) EXPECT_EQ(device_->GetIdentity(k), original[k]) << k;
  const auto texts = recorder.Texts();
  for (const char* t :
       {"Serial port ready", "Restore SN", "Restore IMEI", "Restore TESTINFO", "Restore UIT89"}) {
    EXPECT_TRUE(Contains(texts, t)) << t;
  }
}

TEST_F(IdentityTest, ValuesHoldingOkOrEndBlanksAreBackedUpAndRestoredWhole) {
  // "OK" inside a value is data; blanks at a value's ends survive "at.bak" inside quotes.
  const std::map<std::string, std::string> values = {
      {"sn", "QBOK7788"},
      {"testinfo", "CAL:OK,FT:OK"},
      {"salesinfo", " SOLD OK "},
      {"bluetooth", "OK"},
  };
  for (const auto& [key, value] : values) device_->PutIdentity(key, value);
  ASSERT_EQ(worker.ReadBackupInfo(), 1) << worker.FStatusText;
  // The field keeps the line ends that followed the value in the reply. A reader that took the
  // first "OK" as the end of the reply would have kept just "QB" of QBOK7788.
  EXPECT_EQ(worker.StringSN, "QBOK7788\r\n\r\n");
  worker.WriteATBackup();
  ASSERT_EQ(worker.ResultCode(), 0) << worker.FStatusText;
  const std::string atbak = ReadText(worker.atbakFile);
  // The salesinfo value starts and ends with a blank, so it is quoted; TESTINF below has none at
  // its ends and stays bare. The line breaks in the searched text pin the match to one whole line.
  EXPECT_NE(atbak.find("\r\nSalesInfo=\" SOLD OK \"\r\n"), std::string::npos) << atbak;
  EXPECT_NE(atbak.find("\r\nTESTINF=CAL:OK,FT:OK\r\n"), std::string::npos) << atbak;

  EXPECT_EQ(device_->Control("rewrite modem"), "OK");
  EXPECT_EQ(worker.RestoreBackupInfo(), 1);
  EXPECT_EQ(worker.ResultCode(), 0) << worker.FStatusText;
  for (const auto& [key, value] : values) EXPECT_EQ(device_->GetIdentity(key), value) << key;
}

// An all-zero IMEI counts as unread and ends the pass there: SN, read earlier, keeps its flag, and
// the TESTINFO step is not reached. The return value 0 carries the failure, while the result code
// stays 0.
TEST_F(IdentityTest, AnImeiOfFifteenZerosIsNotARead) {
  device_->PutIdentity("imei", "000000000000000");
  EXPECT_EQ(worker.ReadBackupInfo(), 0);
  EXPECT_EQ(worker.FReadIMEI, 0);
  EXPECT_EQ(worker.FReadSN, 1);
  const auto texts = recorder.Texts();
  EXPECT_TRUE(Contains(texts, "Read IMEI"));
  EXPECT_FALSE(Contains(texts, "Read TESTINFO"));
  EXPECT_EQ(worker.ResultCode(), 0);
}

TEST_F(IdentityTest, AnEarlierAtBakIsKeptAndLendsNoValueToTheNewOne) {
  { std::ofstream(worker.atbakFile) << "[Data]\r\nSN=EARLIER\r\nMEID=A0000000000001\r\n"; }
  // The simulator supplies no MEID by default, so a MEID in the new file could come only from the
  // earlier one. The earlier file must end up unchanged under the suffix ".1".
  ASSERT_EQ(worker.ReadBackupInfo(), 1);
  worker.WriteATBackup();
  EXPECT_EQ(worker.ResultCode(), 0);
  EXPECT_EQ(ReadText(worker.atbakFile + ".1"), "[Data]\r\nSN=EARLIER\r\nMEID=A0000000000001\r\n");
  const platform::IniFile fresh(worker.atbakFile);
  EXPECT_EQ(fresh.ReadString("Data", "SN", ""), "QB1234567890");
  EXPECT_FALSE(fresh.Find("Data", "MEID").has_value());
}

TEST_F(IdentityTest, AnAtBakThatCannotBeWrittenWholeFailsTheBackupAndLeavesNoFile) {
  ASSERT_EQ(worker.ReadBackupInfo(), 1);
  // A limit of 0 refuses the first byte. With 64 the write can start but not finish: the lines
  // from [BACKUP] to bBLUETOOTH=1 alone take 67 bytes. Both must end the same way, with no partial
  // at.bak left behind.
  for (const rlim_t room : {rlim_t{0}, rlim_t{64}}) {
    SCOPED_TRACE(room);
    // The first round leaves a failure code and an error behind; without this reset they would
    // satisfy the second round's checks.
    worker.FResultCode = 0;
    recorder.Clear();
    {
      // The inner block confines the limit to the backup call, so it no longer applies when the
      // checks run.
      const testsupport::ScopedFileSizeLimit limit(room);
      worker.WriteATBackup();
    }
    EXPECT_NE(worker.ResultCode(), 0);
    ASSERT_EQ(recorder.Errors().size(), 1u);
    // The file and the system's reason; no NV line, as no NV item was being written.
    EXPECT_TRUE(recorder.Errors()[0].starts_with(
        "ERROR, Could not write backup file: " + worker.atbakFile + " (File too large)"))
        << recorder.Errors()[0];
    EXPECT_FALSE(Contains(recorder.Texts(), "Fail to write NV......"));
    EXPECT_FALSE(fs::exists(worker.atbakFile));
    // There was no earlier at.bak to move aside. In the second round this also shows that the
    // failed first round left nothing that could be taken for an earlier backup.
    EXPECT_FALSE(fs::exists(worker.atbakFile + ".1"));
  }
}

TEST_F(IdentityTest, EmptyOrMalformedStoredValuesAreNeverSent) {
  ASSERT_EQ(worker.ReadBackupInfo(), 1);
  worker.WriteATBackup();
  platform::IniFile ini(worker.atbakFile);
  ASSERT_TRUE(ini.WriteString("Data", "BLUETOOTHADDR", ""));
  // The quote would close the quoted argument and the rest would go out as a second command, so
  // the value has to be refused before sending. The TESTINF value below breaks its argument in the
  // same way.
  ASSERT_TRUE(ini.WriteString("Data", "SalesCount", "3\";AT+CFUN=0"));
  ASSERT_TRUE(ini.WriteString("Data", "TESTINF", "CAL:PASS\",\"X"));
  // Drops the commands of the read above, so the counts below cover the restore alone.
  device_->ClearLog();
  EXPECT_EQ(worker.RestoreBackupInfo(), 0);
  const auto texts = recorder.Texts();
  EXPECT_TRUE(Contains(texts, "BLUETOOTHADDR Empty."));
  EXPECT_TRUE(Contains(texts, "Not support write SalesCount/WIFIMAC."));
  EXPECT_EQ(Received("AT+QBRSN=1,10"), 0);
  EXPECT_EQ(Received("AT+QBRSN=1,11"), 0);
  EXPECT_EQ(Received("AT+TESTINF2="), 0);
  // One bad value doesn't hold back the good ones: SN is still sent, once. The empty address and
  // the malformed count yield just a message, whereas the malformed TESTINF is reported as an
  // error; the restore as a whole returns 0.
  EXPECT_EQ(Received("AT+QBRSN=1,5,"), 1);
  ASSERT_EQ(recorder.Errors().size(), 1u);
  EXPECT_TRUE(recorder.Errors()[0].starts_with("ERROR, Fail to write TESTINFO"));
}

TEST_F(IdentityTest, AValueTheDeviceRefusesIsSkippedAndTheLaterOnesAreStillWritten) {
  std::map<std::string, std::string> original;
  for (const char* k : kKeys) original[k] = device_->GetIdentity(k);
  ASSERT_EQ(worker.ReadBackupInfo(), 1);
  worker.WriteATBackup();
  EXPECT_EQ(device_->Control("rewrite modem"), "OK");
  // Read after the rewrite and before the restore, so that finding the same value later proves the
  // refused write left SN alone.
  const std::string wiped = device_->GetIdentity("sn");
  ASSERT_TRUE(device_->Control("fault at error 1 AT+QBRSN=1,5").starts_with("OK"));

  // One refused value is enough to make the return value 0, although the loop below finds the
  // other keys restored.
  EXPECT_EQ(worker.RestoreBackupInfo(), 0);
  ASSERT_EQ(recorder.Errors().size(), 1u);
  EXPECT_TRUE(recorder.Errors()[0].starts_with("ERROR, Fail to write SN, Error code: "));
  EXPECT_EQ(device_->GetIdentity("sn"), wiped);
  for (const char* k : kKeys) {
    if (std::string(k) != "sn") {
      EXPECT_EQ(device_->GetIdentity(k), original[k]) << k;
    }
  }
  const auto texts = recorder.Texts();
  EXPECT_FALSE(Contains(texts, "Restore SN"));
  for (const char* t : {"Restore IMEI", "Restore TESTINFO", "Restore UIT89"}) {
    EXPECT_TRUE(Contains(texts, t)) << t;
  }
}

TEST_F(IdentityTest, TheSimLockIsWrittenFromTheConfiguration) {
  struct Case {
    int list;
    std::string text;
    std::string stored;
  };
  // With the list switched on the device must store the whole text, numbers included; with it off,
  // the plain "0". The second case also has to replace what the first one stored. No at.bak is
  // written in this test, and the restore still returns 1.
  for (const auto& c : {Case{1, "1,46001,46002", "1,46001,46002"}, Case{0, "0", "0"}}) {
    worker.bSimLockOn = 1;
    worker.bSimLockList = c.list;
    worker.SimLockText = c.text;
    EXPECT_EQ(worker.RestoreBackupInfo(), 1);
    EXPECT_EQ(device_->GetIdentity("simlock"), c.stored);
    EXPECT_TRUE(Contains(recorder.Texts(), "Write SIMLOCK successfully"));
  }
}

}  // namespace
}  // namespace corvane
