// The simulator's NV, RF NV and identity modules, driven with raw frames and AT lines.
#include <gtest/gtest.h>

#include "sim/nv_items.h"
#include "sim_fixture.h"

namespace simtest {
namespace {

// Drives the simulated modem from outside, with framed requests on the diag port or text lines on
// the AT port, and compares its answers with state read straight from the device object. Frames
// pass through Ask, while Nv reaches the item store, which the tests touch inside device_->Call.
// Each test builds on its own earlier steps, so their order matters.
class NvSimTest : public SimTest {
 protected:
  Bytes Ask(Tty& diag, const Bytes& payload) {
    diag.Write(Frame(payload));
    return Unframe(diag.ReadFrame());
  }
  sim::NvItems& Nv() { return *device_->Find<sim::NvItems>(); }
};

TEST_F(NvSimTest, NvItemsAnswerReadAndWriteAndARewriteWipesThem) {
  Tty diag(Node(sim::Role::diag));
  ASSERT_TRUE(diag.ok());
  Bytes read{0x26, 0x8D, 0x00};
  // Command, item number low byte first (0x8D, 0x00 is 141), 128 data bytes, then two status
  // bytes: 133 in all, with the status at index 131. The 0xCC filler shows that the answer sets
  // the status itself.
  read.resize(3 + 128, 0);
  read.insert(read.end(), {0xCC, 0xCC});
  const auto calibrated = sim::NvItems::CalibratedNv(141);
  Bytes expected{0x26, 0x8D, 0x00};
  expected.insert(expected.end(), calibrated.begin(), calibrated.end());
  expected.insert(expected.end(), {0x00, 0x00});
  EXPECT_EQ(Ask(diag, read), expected);

  device_->Call([&] { Nv().SetNvStatus(141, 5); });
  const auto inactive = Ask(diag, read);
  ASSERT_EQ(inactive.size(), 133u);
  EXPECT_EQ(inactive[131], 5);

  // RF NV read of item 20274: header echoed, error 0, item, length, data.
  const Bytes rf_read{0x4B, 0x0B, 0x24, 0x00, 0x5C, 0x02, 0x00, 0x00, 0x90, 0x00, 0x32, 0x4F};
  // The item number is the last two request bytes, 0x32 0x4F, or 0x4F32 = 20274.
  const auto rf = Ask(diag, rf_read);
  const auto rf_data = sim::NvItems::CalibratedRfNv(20274);
  ASSERT_EQ(rf.size(), 16 + rf_data.size());
  EXPECT_EQ(Bytes(rf.begin(), rf.begin() + 10), Bytes(rf_read.begin(), rf_read.begin() + 10));
  EXPECT_EQ(Bytes(rf.begin() + 16, rf.end()), rf_data);

  EXPECT_EQ(device_->Control("rewrite modem"), "OK");
  // Takes back the status 5 set earlier, so the zeros below come from an item with status 0.
  device_->Call([&] { Nv().SetNvStatus(141, 0); });
  const auto wiped = Ask(diag, read);
  EXPECT_EQ(Bytes(wiped.begin() + 3, wiped.begin() + 131), Bytes(128, 0x00));
  EXPECT_EQ(device_->GetIdentity("imei"), "000000000000000");

  Bytes write{0x27, 0x8D, 0x00};
  // Fills only the bytes added after the three header bytes, which stay as they are.
  write.resize(3 + 128, 0x5A);
  write.insert(write.end(), {0x00, 0x00});
  EXPECT_EQ(Ask(diag, write)[131], 0);
  // Looks in the store itself, since a zero status alone would not prove that the data arrived.
  EXPECT_EQ(device_->Call([&] { return Nv().Nv(141); })[0], 0x5A);
}

TEST_F(NvSimTest, IdentityCommandsReadAndWrite) {
  Tty at(Node(sim::Role::at));
  ASSERT_TRUE(at.ok());
  // Answers follow the echo of the command.
  at.Write("AT+QBRSN=0,5\r\n\r\n");
  EXPECT_TRUE(at.ReadAnswer().ends_with("\r\n+QBRSN:QB1234567890\r\n\r\nOK\r\n"));
  // A leading 1 writes where 0 read; the quotes are not stored.
  at.Write("AT+QBRSN=1,5,\"QB0000000042\"\r\n");
  EXPECT_TRUE(at.ReadAnswer().ends_with("OK\r\n"));
  EXPECT_EQ(device_->GetIdentity("sn"), "QB0000000042");
  at.Write("AT+QBRSN=1,5,QB7\r\n");  // unquoted: refused
  EXPECT_TRUE(at.ReadAnswer().ends_with("ERROR\r\n"));
  at.Write("AT+CUIT87=FAIL\r\n");
  EXPECT_TRUE(at.ReadAnswer().ends_with("OK\r\n"));
  at.Write("AT+CUIT87?\r\n");
  EXPECT_TRUE(at.ReadAnswer().ends_with("\r\n+CUIT87:FAIL\r\n\r\nOK\r\n"));
  // The FAIL stored through CUIT87 does not show up in these results.
  at.Write("AT+TESTINF2=?\r\n\r\n");
  EXPECT_TRUE(at.ReadAnswer().ends_with("\r\n+TESTINF2:CAL:PASS,FT:PASS,BT:PASS\r\n\r\nOK\r\n"));
}

}  // namespace
}  // namespace simtest
