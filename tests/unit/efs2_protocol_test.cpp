/*
 * Compares request builders with golden bytes and feeds hand-made replies to the parsers, with no
 * device involved. Requests and replies share a start: 4B 13, then the sub-command in two bytes,
 * low byte first. For a directory entry the order is IsReply, ParseReaddirReply, then
 * ClassifyEntry on the result. The last test covers the worker's hex text helpers.
 */
#include "backup/efs2_protocol.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/comms_thread.h"

namespace corvane::efs2 {
namespace {

using B = std::vector<std::uint8_t>;

// The two byte strings are compared whole, so a lost terminating zero or an extra byte fails as
// surely as a wrong field.
struct RequestCase {
  const char* name;
  Bytes built;
  B golden;
};

// Numbers go low byte first: write offset 1488 is 0x5D0, sent as D0 05 00 00. ReadRequest takes
// just the offset and puts a fixed count of 512 (00 02 00 00) before it, while a write carries no
// length field.
TEST(Efs2Requests, EverySubCommandHasItsLayout) {
  // Three bytes of 7E, which must come out unchanged: these builders do no escaping.
  const B data512(3, 0x7E);
  const std::vector<RequestCase> cases = {
      {"open for reading",
       OpenReadRequest("a/b"),
       {0x4B, 0x13, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x24, 0x01, 0x00, 0x00, 'a', '/', 'b',
        0x00}},
      {"open for writing",
       OpenWriteRequest("a"),
       {0x4B, 0x13, 0x02, 0x00, 0x41, 0x02, 0x00, 0x00, 0xB6, 0x01, 0x00, 0x00, 'a', 0x00}},
      {"close", CloseRequest(), {0x4B, 0x13, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00}},
      {"read",
       ReadRequest(0x00012400),
       {0x4B, 0x13, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x24, 0x01,
        0x00}},
      {"write",
       WriteRequest(1488, data512),
       {0x4B, 0x13, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0xD0, 0x05, 0x00, 0x00, 0x7E, 0x7E, 0x7E}},
      {"unlink", UnlinkRequest("f"), {0x4B, 0x13, 0x08, 0x00, 'f', 0x00}},
      {"mkdir", MkdirRequest("d"), {0x4B, 0x13, 0x09, 0x00, 0xFF, 0x01, 'd', 0x00}},
      {"rmdir", RmdirRequest("d"), {0x4B, 0x13, 0x0A, 0x00, 'd', 0x00}},
      {"opendir", OpendirRequest("nv"), {0x4B, 0x13, 0x0B, 0x00, 'n', 'v', 0x00}},
      {"readdir 1",
       ReaddirRequest(1),
       {0x4B, 0x13, 0x0C, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00}},
      // The sequence number keeps counting past 255 instead of wrapping to 0.
      {"readdir 256",
       ReaddirRequest(256),
       {0x4B, 0x13, 0x0C, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00}},
      {"closedir", ClosedirRequest(), {0x4B, 0x13, 0x0D, 0x00, 0x01, 0x00, 0x00, 0x00}},
      {"stat", StatRequest("x.dat"), {0x4B, 0x13, 0x0F, 0x00, 'x', '.', 'd', 'a', 't', 0x00}},
      {"probe", ProbeRequest(), {0x4B, 0x13, 0x13, 0x00, 0x00}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.built, c.golden) << c.name;
}

// A reply is taken only if descriptor, offset, count and error all fit; otherwise a late answer to
// another block could be stored in the wrong place.
TEST(Efs2Replies, AReadReplyCountsOnlyForItsOwnBlock) {
  // Header, descriptor 0, offset 512, count 3, error 0, three data bytes.
  const B good = {0x4B, 0x13, 0x04, 0x00, 0, 0, 0, 0, 0x00, 0x02, 0,   0,
                  3,    0,    0,    0,    0, 0, 0, 0, 0xA1, 0xA2, 0xA3};
  // Changes one byte in a copy, so each case breaks a single field. Setting byte 9 to 04 turns the
  // offset from 512 into 1024.
  const auto with = [&](std::size_t at, std::uint8_t value) {
    B reply = good;
    reply[at] = value;
    return reply;
  };
  const struct {
    const char* name;
    B reply;
    std::uint32_t offset;
    bool taken;
  } cases[] = {
      {"its own block", good, 512, true},
      {"another block's reply", good, 0, false},
      {"offset field of another block", with(9, 0x04), 512, false},
      {"count larger than the data", with(12, 4), 512, false},
      {"count smaller than the data", with(12, 2), 512, false},
      {"an error reported", with(16, 5), 512, false},
      {"another descriptor", with(4, 1), 512, false},
      {"not a read reply", with(2, 0x05), 512, false},
      {"cut inside the header", B(good.begin(), good.begin() + 19), 512, false},
  };
  for (const auto& c : cases) {
    const auto data = ReadReplyData(c.reply, c.offset);
    EXPECT_EQ(data.has_value(), c.taken) << c.name;
    // Keeps a wrongly refused good reply a plain test failure instead of reading an empty
    // optional.
    if (data) {
      EXPECT_EQ(B(data->begin(), data->end()), (B{0xA1, 0xA2, 0xA3})) << c.name;
    }
  }
}

TEST(Efs2Replies, ReaddirEntriesAreParsedAndClassified) {
  // The fixed part is 40 bytes and the name follows at once. Bytes 20 and 21 give the mode 0x41FF,
  // low byte first.
  B reply(40, 0);
  reply[0] = 0x4B;
  reply[1] = 0x13;
  reply[2] = 0x0C;
  reply[4] = 0x01;
  reply[16] = 1;  // folder
  reply[20] = 0xFF;
  reply[21] = 0x41;
  for (char c : std::string("sub")) reply.push_back(static_cast<std::uint8_t>(c));
  reply.push_back(0);
  ASSERT_TRUE(IsReply(reply, kReaddir));
  auto entry = ParseReaddirReply(reply);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->name, "sub");
  EXPECT_EQ(ClassifyEntry(*entry), EntryKind::Folder);

  // The entry's first value and the type bits of its mode must agree. 0x81B6 and 0x8124 differ
  // just in permissions, so both are files, but 0x81B6 with a first value of 1 is Other.
  EXPECT_EQ(ClassifyEntry({0, 0x81B6, "f"}), EntryKind::File);
  EXPECT_EQ(ClassifyEntry({0, 0x8124, "f"}), EntryKind::File);
  EXPECT_EQ(ClassifyEntry({0, 0, ""}), EntryKind::End);
  EXPECT_EQ(ClassifyEntry({0, 0xA1FF, "link"}), EntryKind::Other);
  EXPECT_EQ(ClassifyEntry({1, 0x81B6, "odd"}), EntryKind::Other);

  // A name without its terminating zero, or a reply cut before the name, is no entry.
  reply.pop_back();
  EXPECT_FALSE(ParseReaddirReply(reply));
  EXPECT_FALSE(ParseReaddirReply(B(30, 0)));
  // Three bytes end in the middle of the two-byte sub-command.
  EXPECT_FALSE(IsReply(B{0x4B, 0x13, 0x0C}, kReaddir));
}

// One bad digit makes the whole result 0: "1G" does not give 1. A caller therefore can't tell bad
// text from a real zero by the result.
TEST(Efs2SizeText, HexTextsAndPlaceValues) {
  EXPECT_EQ(TCommsThread::HexTextToUInt64("1f"), 31u);
  EXPECT_EQ(TCommsThread::HexTextToUInt64("1F"), 31u);
  EXPECT_EQ(TCommsThread::HexTextToUInt64("1G"), 0u);
  EXPECT_EQ(TCommsThread::HexTextToUInt64("G"), 0u);
  EXPECT_EQ(TCommsThread::HexTextToUInt64("000005D0"), 1488u);
  EXPECT_EQ(TCommsThread::HexTextToUInt64("FFFFFFFFFFFFFFFF"), 0xFFFFFFFFFFFFFFFFull);
  EXPECT_EQ(TCommsThread::HexPlaceValue(0), 1u);
  // The place value is 16 to the given power. Place 15 is the highest that fits 64 bits; 16 and
  // negative places give 0.
  EXPECT_EQ(TCommsThread::HexPlaceValue(15), 0x1000000000000000ull);
  EXPECT_EQ(TCommsThread::HexPlaceValue(16), 0u);
  EXPECT_EQ(TCommsThread::HexPlaceValue(-1), 0u);
}

}  // namespace
}  // namespace corvane::efs2
