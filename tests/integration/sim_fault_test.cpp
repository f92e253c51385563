// Every kind of fault the simulator injects, seen from the host's side of the line.
#include "platform/clock.h"
#include "tests/integration/sim_fixture.h"

namespace simtest {
namespace {

using SimFaults = SimTest;

// Sets fault rules on a simulated device, then sends commands as a host would and checks what
// comes back over the AT, diagnostic and fastboot links. A rule joins a channel, a kind of fault,
// the occurrence to strike and the text or bytes to match. Most tests pass rules as control lines,
// while one builds records through DiagFault; the final test covers the parser for such lines.
// Delays count in program milliseconds on the scaled clock that the device shares.
sim::Fault DiagFault(sim::FaultKind kind, std::string match, int nth, std::int64_t delay = 1000) {
  sim::Fault f;
  f.channel = sim::Channel::diag;
  f.kind = kind;
  f.match = std::move(match);
  f.nth = nth;
  f.delay_ms = delay;
  return f;
}

TEST_F(SimFaults, AtFaultsStrikeTheChosenOccurrence) {
  Tty at(Node(sim::Role::at));
  ASSERT_TRUE(at.ok());
  EXPECT_EQ(device_->Control("fault at noreply 2 ati"), "OK");
  EXPECT_EQ(device_->Control("fault at error * AT+CGMR"), "OK");
  // Matching ignores case: this upper-case ATI counts as the first occurrence of "ati", so the
  // next command is the second and gets silence, and the third is answered again.
  at.Write("ATI\r\n");
  EXPECT_NE(at.ReadAnswer().find("\r\nOK\r\n"), std::string::npos);
  at.Write("ati\r\n");
  EXPECT_TRUE(at.Drain(200ms).empty());  // not even the echo
  at.Write("ati\r\n");
  EXPECT_NE(at.ReadAnswer().find("\r\nOK\r\n"), std::string::npos);
  // A rule with * is not used up, so both rounds fail. The trailing empty line in the write adds
  // no answer of its own.
  for (int i = 0; i < 2; ++i) {
    at.Write("AT+CGMR\r\n\r\n");
    EXPECT_EQ(at.ReadAnswer(), "AT+CGMR\r\r\nERROR\r\n");
  }
  // The noreply rule has already struck but stays listed until the rules are cleared.
  EXPECT_EQ(device_->Control("fault list"), "OK\tat noreply 2 ati\tat error * AT+CGMR");
  EXPECT_EQ(device_->Control("fault clear"), "OK");
  at.Write("AT+CGMR\r\n");
  EXPECT_NE(at.ReadAnswer().find("VRX"), std::string::npos);
}

TEST_F(SimFaults, SlowAndSplitAnswersArriveLateOrInPieces) {
  Tty at(Node(sim::Role::at));
  ASSERT_TRUE(at.ok());
  EXPECT_EQ(device_->Control("fault at slow:25000 1 AT+CFUN"), "OK");
  EXPECT_EQ(device_->Control("fault at split:50000 1 ATI"), "OK");
  // Measured on the same scaled clock as the device's: the answer cannot come before its time.
  const std::int64_t sent = platform::NowMs();
  at.Write("AT+CFUN=1\r\n");
  EXPECT_EQ(at.ReadAnswer(), "AT+CFUN=1\r\r\nOK\r\n");
  EXPECT_GE(platform::NowMs() - sent, 25000);
  at.Write("ATI\r\n");
  // The predicate accepts the first bytes to arrive, which catches the opening piece on its own;
  // the second follows 50000 program milliseconds later.
  const Bytes first = at.ReadUntil([](const Bytes& got) { return !got.empty(); });
  const std::string head(first.begin(), first.end());
  EXPECT_TRUE(head.starts_with("ATI\r\r\nManufacturer:")) << head;
  EXPECT_EQ(head.find("OK"), std::string::npos);
  const std::string rest = at.ReadAnswer();
  EXPECT_EQ(rest, "\r\nOK\r\n");
}

TEST_F(SimFaults, DiagFaultsCorruptRefuseOrDropTheReply) {
  Tty diag(Node(sim::Role::diag));
  ASSERT_TRUE(diag.ok());
  // The three rules for 7c each count all matching commands, including those another rule strikes,
  // so they hit the first, second and third 7C in turn. The 29 01 command in between does not move
  // that count, and the fourth 7C passes unharmed.
  device_->AddFault(DiagFault(sim::FaultKind::bad_crc, "7c", 1));
  device_->AddFault(DiagFault(sim::FaultKind::nak, "7c", 2));
  device_->AddFault(DiagFault(sim::FaultKind::no_reply, "29 01", 0));
  device_->AddFault(DiagFault(sim::FaultKind::split, "7c", 3, 50000));

  diag.Write(Frame({0x7C}));
  const Bytes corrupt = diag.ReadFrame();
  ASSERT_GE(corrupt.size(), 3u);
  EXPECT_EQ(corrupt[0], 0x7C);
  // The reply arrives as a full frame with its proper first byte, but Unframe yields nothing when
  // the checksum does not match.
  EXPECT_TRUE(Unframe(corrupt).empty());

  diag.Write(Frame({0x7C}));
  // A refusal carries 0x13 followed by the command byte it answers.
  EXPECT_EQ(Unframe(diag.ReadFrame()), (Bytes{0x13, 0x7C}));

  diag.Write(Frame({0x29, 0x01, 0x00}));
  EXPECT_TRUE(diag.Drain(200ms).empty());

  diag.Write(Frame({0x7C}));
  const Bytes half = diag.ReadUntil([](const Bytes& got) { return !got.empty(); });
  EXPECT_FALSE(half.empty());
  // 0x7E closes a frame, so a piece that ends otherwise is incomplete. Joined with the tail it
  // must unframe to a normal reply, which shows that splitting changes no bytes.
  EXPECT_NE(half.back(), 0x7E);
  Bytes whole = half;
  const Bytes tail = diag.ReadFrame();
  whole.insert(whole.end(), tail.begin(), tail.end());
  const Bytes reply = Unframe(whole);
  ASSERT_GT(reply.size(), 8u);
  EXPECT_EQ(reply[0], 0x7C);

  diag.Write(Frame({0x7C}));
  EXPECT_EQ(Unframe(diag.ReadFrame())[0], 0x7C);
}

TEST_F(SimFaults, UnplugAtAChosenCommandTakesTheDeviceAway) {
  Tty at(Node(sim::Role::at));
  ASSERT_TRUE(at.ok());
  EXPECT_EQ(device_->Control("fault at unplug 1 AT+CFUN=5"), "OK");
  at.Write("AT+CFUN=5\r\n\r\n");
  // The predicate never holds, so the read cannot end early on an echo and goes on until the
  // hang-up or its own time limit.
  at.ReadUntil([](const Bytes&) { return false; });
  EXPECT_TRUE(at.hung_up());
  EXPECT_FALSE(device_->State().present);
  // The second half needs the device back, and its diagnostic port is opened after this since
  // unplugging ended the earlier lines.
  device_->Plug();
  ASSERT_TRUE(device_->State().present);

  // The same on the diagnostic port, from inside its frame reader.
  EXPECT_EQ(device_->Control("fault diag unplug 1 4b"), "OK");
  Tty diag(Node(sim::Role::diag));
  diag.Write(Frame({0x4B, 0x13, 0x00, 0x00}));
  diag.ReadUntil([](const Bytes&) { return false; });
  EXPECT_TRUE(diag.hung_up());
  EXPECT_TRUE(WaitAbsent());
}

class SimFastbootFaults : public SimTest {
 protected:
  SimFastbootFaults() { initial_ = sim::Mode::bootloader; }
};

TEST_F(SimFastbootFaults, FailAndInfoRepliesAndALostBootloader) {
  UsbLink usb(device_->State().usb_node);
  ASSERT_TRUE(usb.ok());
  EXPECT_EQ(device_->Control("fault fastboot fail:flash 1 flash:"), "OK");
  EXPECT_EQ(device_->Control("fault fastboot info:busy 1 erase:"), "OK");
  EXPECT_EQ(device_->Control("fault fastboot fail * download:"), "OK");
  usb.Send("download:00000002");
  // A fail rule without text uses the default wording; with text, as in fail:flash, the reply is
  // FAIL plus that text.
  EXPECT_EQ(usb.Receive(), "FAILinjected failure");
  // This removes all three rules, not just the one for downloads, so the flash and erase rules are
  // set again below.
  device_->ClearFaults();
  usb.Send("download:00000002");
  EXPECT_EQ(usb.Receive(), "DATA00000002");
  usb.Send(Bytes{1, 2});
  EXPECT_EQ(usb.Receive(), "OKAY");
  EXPECT_EQ(device_->Control("fault fastboot fail:flash 1 flash:"), "OK");
  EXPECT_EQ(device_->Control("fault fastboot info:busy 1 erase:"), "OK");
  usb.Send("flash:boot");
  EXPECT_EQ(usb.Receive(), "FAILflash");
  usb.Send("erase:boot");
  EXPECT_EQ(usb.Receive(), "INFObusy");
  // An info fault adds a reply ahead of the real one instead of replacing it, so the erase still
  // runs and ends in OKAY.
  EXPECT_EQ(usb.Receive(), "OKAY");
  // Ten characters reach just past the size. The 0 comes from the erase, since the flash before it
  // was refused.
  EXPECT_EQ(device_->Control("partitions").substr(0, 10), "OK\tboot 0 ");

  EXPECT_EQ(device_->Control("fault fastboot unplug 1 reboot"), "OK");
  usb.Send("reboot");
  EXPECT_FALSE(usb.Receive(2s).has_value());
  EXPECT_TRUE(WaitAbsent());
}

TEST(SimFaultParse, RejectsMalformedRules) {
  const struct {
    const char* line;
    const char* error;
  } kCases[] = {
      {"modem noreply 1", "unknown channel"},
      {"at vanish 1", "unknown fault kind"},
      {"at noreply 0 ati", "occurrence must be * or a number from 1"},
      {"at slow:x 1", "bad delay"},
      {"diag nak 1 7x", "DIAG match must be hex bytes"},
  };
  for (const auto& c : kCases) {
    std::string error;
    EXPECT_FALSE(sim::ParseFault(c.line, &error).has_value()) << c.line;
    EXPECT_EQ(error, c.error) << c.line;
  }
  std::string error;
  const auto f = sim::ParseFault("diag split:40 3 4b13 00", &error);
  ASSERT_TRUE(f.has_value());
  // The hex bytes are stored in one spelling, two digits each with a space between, however the
  // rule grouped them: "4b13 00" becomes "4b 13 00".
  EXPECT_EQ(f->match, "4b 13 00");
  EXPECT_EQ(f->nth, 3);
  EXPECT_EQ(f->delay_ms, 40);
}

}  // namespace
}  // namespace simtest
