/*
 * Pins the byte layout of NV requests and replies, the records kept in backup files, the verdicts
 * on status values and the parsing of configured NV lines. Reply helpers assemble a payload field
 * by field and let WithCrc close it, so a test can damage one field and choose whether the CRC
 * still matches. In the reply tests a reply is accepted for its command and item before its record
 * is taken out. Status values have their own path: NvReplyStatus reduces two bytes to one value,
 * and JudgeNvStatus turns a value into a verdict for a given checker.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backup/nv_protocol.h"
#include "core/crc16.h"

namespace corvane {
namespace {

// The CRC goes in low byte first. Computing it over an already damaged payload gets that payload
// past the CRC check, so that the length checks behind it are really exercised.
Bytes WithCrc(Bytes payload) {
  const auto crc = Crc16(payload);
  payload.push_back(static_cast<std::uint8_t>(crc & 0xFF));
  payload.push_back(static_cast<std::uint8_t>(crc >> 8));
  return payload;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Numbers of two bytes travel low byte first, so item 141 is 8D 00. The RF write of an empty
// record is 14 bytes: ten header bytes, two for the item and two for the length 0.
TEST(NvRequests, GoldenBytes) {
  // NV read of item 141: command, item, 128 zero bytes, CC CC.
  EXPECT_EQ(NvReadRequest(141), Concat({{0x26, 0x8D, 0x00}, Bytes(128, 0x00), {0xCC, 0xCC}}));
  // 1 command byte + 2 item bytes + 128 data bytes + 2 closing bytes = 133.
  EXPECT_EQ(NvReadRequest(141).size(), 133u);

  NvRecord record{};
  // A record starts with its item, low byte first: 0x0226 is 550. The data follows from index 2.
  record[0] = 0x26;
  record[1] = 0x02;
  for (int i = 0; i < 128; ++i) record[2 + i] = static_cast<std::uint8_t>(i);
  Bytes data(128);
  for (int i = 0; i < 128; ++i) data[i] = static_cast<std::uint8_t>(i);
  // The write request is the record unchanged, with the command in front and two zero bytes behind
  // it. The counting pattern in the data would reveal a shifted or swapped byte.
  EXPECT_EQ(NvWriteRequest(record), Concat({{0x27, 0x26, 0x02}, data, {0x00, 0x00}}));

  // The configured line 550:0A,FF,01.
  EXPECT_EQ(ConfiguredNvWriteRequest(550, Bytes{0x0A, 0xFF, 0x01}),
            Concat({{0x27, 0x26, 0x02, 0x0A, 0xFF, 0x01}, Bytes(125, 0x00), {0x00, 0x00}}));

  // RF NV read of item 20274 (0x4F32).
  EXPECT_EQ(FtmRfNvReadRequest(20274),
            (Bytes{0x4B, 0x0B, 0x24, 0x00, 0x5C, 0x02, 0x00, 0x00, 0x90, 0x00, 0x32, 0x4F}));
  // RF NV write: item, length, data.
  EXPECT_EQ(FtmRfNvWriteRequest(20274, Bytes{0x01, 0x02}),
            (Bytes{0x4B, 0x0B, 0x24, 0x00, 0x5D, 0x02, 0x00, 0x00, 0x0E, 0x00, 0x32, 0x4F, 0x02,
                   0x00, 0x01, 0x02}));
  // A record of length 0 sends no data bytes.
  EXPECT_EQ(FtmRfNvWriteRequest(23764, {}).size(), 14u);
}

// Builds the 135 bytes of a reply: command, two item bytes, 128 times fill, two status bytes, low
// byte first, and two CRC bytes.
Bytes NvReadReply(std::uint16_t item, std::uint8_t fill, std::uint16_t status) {
  Bytes p{0x26, static_cast<std::uint8_t>(item & 0xFF), static_cast<std::uint8_t>(item >> 8)};
  // resize applies fill to the new bytes only, so the three header bytes stay.
  p.resize(3 + 128, fill);
  p.push_back(static_cast<std::uint8_t>(status & 0xFF));
  p.push_back(static_cast<std::uint8_t>(status >> 8));
  return WithCrc(p);
}

TEST(NvReplies, AGoodNvReadReplyGivesItsRecord) {
  const auto reply = NvReadReply(141, 0x5A, 0);
  ASSERT_EQ(reply.size(), kNvReplyLength);
  ASSERT_TRUE(IsNvReply(reply, 0x26, 141));
  // Command, status and CRC are dropped, which leaves 130 of the 135 bytes: the item and its data.
  const auto record = NvRecordOfReply(reply);
  // nv.bak record: item 141 little-endian, then the 128 data bytes as the device returned them.
  EXPECT_EQ(Bytes(record.begin(), record.end()), Concat({{0x8D, 0x00}, Bytes(128, 0x5A)}));
}

TEST(NvReplies, CorruptShortLongOrForeignRepliesAreRefused) {
  auto bad_crc = NvReadReply(141, 0, 0);
  // One data bit flips and the old CRC stays, so the CRC is the one thing that can give this reply
  // away.
  bad_crc[40] ^= 0x01;
  auto short_reply = NvReadReply(141, 0, 0);
  // One data byte goes here and one is added below. In the table the old CRC is stripped and a new
  // one computed, so these replies of 134 and 136 bytes can be refused for their length alone.
  short_reply.erase(short_reply.begin() + 10);
  auto long_reply = NvReadReply(141, 0, 0);
  long_reply.insert(long_reply.begin() + 10, 0);
  struct Case {
    const char* what;
    Bytes reply;
  };
  const std::vector<Case> cases = {
      {"bad CRC", bad_crc},
      {"other item", NvReadReply(142, 0, 0)},
      {"write reply",
       [] {
         auto r = NvReadReply(141, 0, 0);
         r[0] = 0x27;
         return r;
       }()},
      {"short, CRC recomputed", WithCrc(Bytes(short_reply.begin(), short_reply.end() - 2))},
      {"long, CRC recomputed", WithCrc(Bytes(long_reply.begin(), long_reply.end() - 2))},
  };
  for (const auto& c : cases) EXPECT_FALSE(IsNvReply(c.reply, 0x26, 141)) << c.what;
}

// Layout of the reply: a 12-byte header with the error byte at offset 10, the item at 12, the data
// length at 14, data from 16 on, then the CRC.
Bytes FtmReadReply(std::uint16_t item, const Bytes& data, std::uint8_t error = 0) {
  Bytes p{0x4B, 0x0B, 0x24, 0x00, 0x5C, 0x02, 0x00, 0x00, 0x90, 0x00, error, 0x00};
  p.push_back(static_cast<std::uint8_t>(item & 0xFF));
  p.push_back(static_cast<std::uint8_t>(item >> 8));
  p.push_back(static_cast<std::uint8_t>(data.size() & 0xFF));
  p.push_back(static_cast<std::uint8_t>(data.size() >> 8));
  p.insert(p.end(), data.begin(), data.end());
  return WithCrc(p);
}

TEST(NvReplies, RfNvReadReplyAndItsRecord) {
  const Bytes data{0xAA, 0xBB, 0xCC};
  const auto reply = FtmReadReply(20274, data);
  const auto got = FtmRfNvReadData(reply, 20274);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(Bytes(got->begin(), got->end()), data);
  // nv1.bak record: item, length, data.
  EXPECT_EQ(RfNvRecord(20274, *got), (Bytes{0x32, 0x4F, 0x03, 0x00, 0xAA, 0xBB, 0xCC}));
  // The record is the reply from its item field up to the byte before the CRC.
  EXPECT_EQ(RfNvRecord(20274, *got), Bytes(reply.begin() + 12, reply.end() - 2));

  EXPECT_FALSE(FtmRfNvReadData(reply, 20278)) << "other item";
  auto corrupt = reply;
  corrupt[15] ^= 0x40;
  EXPECT_FALSE(FtmRfNvReadData(corrupt, 20274)) << "bad CRC";
  auto wrong_length = reply;
  wrong_length[14] = 0x04;  // announces 4 data bytes, carries 3
  // The CRC is renewed over the changed length, so the refusal comes from comparing the announced
  // length with the bytes present.
  EXPECT_FALSE(
      FtmRfNvReadData(WithCrc(Bytes(wrong_length.begin(), wrong_length.end() - 2)), 20274));
  // Two payload bytes with a matching CRC: the size has to be checked before the item and length
  // fields are read, since they lie beyond the end.
  EXPECT_FALSE(FtmRfNvReadData(WithCrc({0x4B, 0x0B}), 20274)) << "too short";
}

TEST(NvBackupFiles, RfNvFileRecordsAreBounded) {
  // Two records back to back, without a separator: the length field alone tells where the next one
  // starts. The second has the item 0x5CD4 = 23764 and no data.
  const Bytes two = {0x32, 0x4F, 0x02, 0x00, 0x01, 0x02, 0xD4, 0x5C, 0x00, 0x00};
  const auto parsed = ParseRfNvBackup(two);
  ASSERT_TRUE(parsed.has_value());
  ASSERT_EQ(parsed->size(), 2u);
  EXPECT_EQ((*parsed)[0].item, 20274);
  EXPECT_EQ((*parsed)[0].data, (Bytes{0x01, 0x02}));
  EXPECT_EQ((*parsed)[1].item, 23764);
  EXPECT_TRUE((*parsed)[1].data.empty());

  // Announces 3 data bytes but holds 2.
  EXPECT_FALSE(ParseRfNvBackup(Bytes{0x32, 0x4F, 0x03, 0x00, 0x01, 0x02})) << "cut data";
  EXPECT_FALSE(ParseRfNvBackup(Bytes{0x32, 0x4F, 0x00})) << "cut header";
  // The length 0x2000 is 8192, the largest one accepted.
  Bytes at_limit{0x01, 0x00, 0x00, 0x20};  // 8192 data bytes
  at_limit.resize(4 + 8192, 0xEE);
  EXPECT_TRUE(ParseRfNvBackup(at_limit));
  Bytes over{0x01, 0x00, 0x01, 0x20};  // 8193
  // All 8193 bytes are present, so the refusal is due to the limit and not to cut data.
  over.resize(4 + 8193, 0xEE);
  EXPECT_FALSE(ParseRfNvBackup(over));
  // An empty file is a valid backup with no records, unlike a cut one.
  EXPECT_TRUE(ParseRfNvBackup(Bytes{})->empty());
}

TEST(NvStatus, EveryValueAgainstEveryChecker) {
  using V = NvVerdict;
  struct Row {
    int value;
    // Expected judgement of the same status value under each of the four checkers.
    NvJudgement read, pemrose, write, rf;
  };
  const std::string inactive = ":NV status Error Received:Item inactive";
  const std::string bad = ":Bad parameter in command block";
  // Covers the common row, in which a failure returns the status value itself as its result.
  auto fail = [](int v, std::string t) { return NvJudgement{V::Failure, v, std::move(t)}; };
  // Values 5 and 6 separate the checkers most: Read gives a status line, Pemrose tolerates them
  // with result 0 but keeps the text, and Write fails. RfNv stays silent on 1 and 4 while still
  // returning the value. 11 stands for values outside the table and gives the result 100, not 11.
  const std::vector<Row> rows = {
      {0, {V::Success, 0, ""}, {V::Success, 0, ""}, {V::Success, 0, ""}, {V::Success, 0, ""}},
      {1,
       fail(1, ":Internal DMSS use"),
       fail(1, ":Internal DMSS use"),
       fail(1, ":Internal DMSS use"),
       {V::Silent, 1, ""}},
      {2, fail(2, ":Unrecognizable command"), fail(2, ":Unrecognizable command"),
       fail(2, ":Unrecognizable command"), fail(2, ":Unrecognizable command")},
      {3, fail(3, ":Memory is full"), fail(3, ":Memory is full"), fail(3, ":Memory is full"),
       fail(3, ":Memory is full")},
      {4,
       fail(4, ":Command failed"),
       fail(4, ":Command failed"),
       fail(4, ":Command failed"),
       {V::Silent, 4, ""}},
      {5,
       {V::StatusLine, 5, inactive},
       {V::Tolerated, 0, inactive},
       fail(5, inactive),
       {V::StatusLine, 5, ":status Error Received:Item inactive"}},
      {6, {V::StatusLine, 6, bad}, {V::Tolerated, 0, bad}, fail(6, bad), {V::StatusLine, 6, bad}},
      {7, fail(7, ":Item was read-only"), fail(7, ":Item was read-only"),
       fail(7, ":Item was read-only"), fail(7, ":Item was read-only")},
      {8, fail(8, ":Item not defined for this target"),
       fail(8, ":Item not defined for this target"), fail(8, ":Item not defined for this target"),
       fail(8, ":Item not defined for this target")},
      {9, fail(9, ":Free memory exhausted"), fail(9, ":Free memory exhausted"),
       fail(9, ":Free memory exhausted"), fail(9, ":Free memory exhausted")},
      {10, fail(10, ":Internal use"), fail(10, ":Internal use"), fail(10, ":Internal use"),
       fail(10, ":Internal use")},
      {11, fail(100, ":Unkown error"), fail(100, ":Unkown error"), fail(100, ":Unkown error"),
       fail(100, ":Unkown error")},
  };
  auto same = [](const NvJudgement& a, const NvJudgement& b) {
    return a.verdict == b.verdict && a.result == b.result && a.text == b.text;
  };
  for (const auto& r : rows) {
    // The comparisons below would print just "false", so the trace names the status value that
    // failed.
    SCOPED_TRACE(r.value);
    EXPECT_TRUE(same(JudgeNvStatus(NvChecker::Read, r.value), r.read));
    EXPECT_TRUE(same(JudgeNvStatus(NvChecker::Pemrose, r.value), r.pemrose));
    EXPECT_TRUE(same(JudgeNvStatus(NvChecker::Write, r.value), r.write));
    EXPECT_TRUE(same(JudgeNvStatus(NvChecker::RfNv, r.value), r.rf));
  }
}

TEST(NvStatus, TheHighByteIsJudgedFirst) {
  EXPECT_EQ(NvReplyStatus(NvReadReply(1, 0, 0x0000)), 0);
  EXPECT_EQ(NvReplyStatus(NvReadReply(1, 0, 0x0005)), 5);
  EXPECT_EQ(NvReplyStatus(NvReadReply(1, 0, 0x0700)), 7);
  // The high byte 3 wins over the low byte 5. When the high byte is zero the low byte counts, as
  // with 0x0005 above.
  EXPECT_EQ(NvReplyStatus(NvReadReply(1, 0, 0x0305)), 3);
}

TEST(ConfiguredNvLines, ParsedAndCheckedAsATable) {
  struct Case {
    std::string line;
    // An empty error means that the line is accepted and that item and values are compared.
    std::string error;
    std::uint16_t item;
    Bytes values;
  };
  Bytes all128(128, 0x01);
  std::string v128, v129;
  // 128 values joined by commas, the most one item can hold; v129 is one more.
  for (int i = 0; i < 128; ++i) v128 += (i ? ",01" : "01");
  v129 = v128 + ",01";
  // Item numbers run from 0 to 65535, and values are two upper-case hex digits, separated by a
  // comma or a blank. "550:" and "550: " fail with different texts, so the two cases are told
  // apart. Lines with a NUL are built with an explicit length, as a plain literal would end at it.
  const std::vector<Case> cases = {
      {"550:0A,FF,01", "", 550, {0x0A, 0xFF, 0x01}},
      {"0:00", "", 0, {0x00}},
      {"65535:7E", "", 65535, {0x7E}},
      {"550:0A FF", "", 550, {0x0A, 0xFF}},
      {"550:\"0A\",01", "", 550, {0x0A, 0x01}},
      {"550:" + v128, "", 550, all128},
      {"550:" + v129, "NVData length is incorrect!", 0, {}},
      {"550: ", "NVData length is incorrect!", 0, {}},
      {"550:0G", "String to hex failed!", 0, {}},
      {"550:0a", "String to hex failed!", 0, {}},
      {"550:A", "String to hex failed!", 0, {}},
      {"550:0A,,01", "String to hex failed!", 0, {}},
      {"550:0A,", "String to hex failed!", 0, {}},
      {std::string("550:0A,\0,01", 11), "String to hex failed!", 0, {}},  // a NUL byte ends
      {std::string("550:\0", 5), "String to hex failed!", 0, {}},
      {"550", "NVID is not contained in the configration!", 0, {}},
      {":01", "NVID is not contained in the configration!", 0, {}},
      {"550:", "NVData is is incorrect!", 0, {}},
      {"abc:01", "NVID is not contained in the configration!", 0, {}},
      {"-5:01", "NVID is not contained in the configration!", 0, {}},
      {"65536:01", "NVID is not contained in the configration!", 0, {}},
      {"99999999999:01", "NVID is not contained in the configration!", 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const auto got = ParseConfiguredNvLine(c.line);
    EXPECT_EQ(got.error, c.error);
    if (c.error.empty()) {
      // Fatal on purpose: the lines below dereference the item.
      ASSERT_TRUE(got.item.has_value());
      EXPECT_EQ(got.item->item, c.item);
      EXPECT_EQ(got.item->values, c.values);
    } else {
      EXPECT_FALSE(got.item.has_value());
    }
  }
}

TEST(ConfiguredNvLines, DelimitedTextSplit) {
  using L = std::vector<std::string>;
  EXPECT_EQ(SplitDelimitedText("0A,FF,01", ','), (L{"0A", "FF", "01"}));
  EXPECT_EQ(SplitDelimitedText("  0A , FF", ','), (L{"0A", "FF"}));
  // Empty fields are kept, also after a trailing delimiter. This is how "550:0A,,01" and "550:0A,"
  // can be refused above instead of silently losing a value.
  EXPECT_EQ(SplitDelimitedText("0A,,FF", ','), (L{"0A", "", "FF"}));
  EXPECT_EQ(SplitDelimitedText("0A,", ','), (L{"0A", ""}));
  EXPECT_EQ(SplitDelimitedText("\"a b\",c", ','), (L{"a b", "c"}));
  // Empty text gives no fields at all, not one empty field.
  EXPECT_EQ(SplitDelimitedText("", ','), L{});
  // A NUL is kept like any other character, both inside a field and as a field of its own.
  EXPECT_EQ(SplitDelimitedText(std::string("0A\0B,\0", 6), ','),
            (L{std::string("0A\0B", 4), std::string(1, '\0')}));
}

}  // namespace
}  // namespace corvane
