/*
 * Checks work on real files: measuring and checksumming an image, turning Intel HEX text into a
 * BIN file through a loaded library, and matching a second package's Config.ini against the first.
 * Tests that use a RecordingForm set its fields directly, call one method, then read back the
 * result, the changed fields and the message boxes it gathered. The HEX tests share a fixture
 * whose SetUp must put the library into the work folder before a conversion can succeed. Their
 * input is mostly built from Record, Linear and kEof, which keeps lengths and checksums
 * consistent.
 */
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "config/file_size.h"
#include "core/crc16.h"
#include "tests/unit/config_test_support.h"

namespace {

using corvane::MessageIcon;
using corvane::testing::ReadText;
using corvane::testing::RecordingForm;
using corvane::testing::TempDir;
using corvane::testing::WriteText;

// ---- File size and CRC --------------------------------------------------------------------

TEST(FileSizeTest, FullSizeAndOpenErrors) {
  TempDir dir;
  WriteText(dir.File("a"), "12345");
  EXPECT_EQ(corvane::FileSizeOfPath(dir.File("a")), 5u);
  try {
    corvane::FileSizeOfPath(dir.File("missing"));
    FAIL() << "no error";
  } catch (const corvane::EFOpenError& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot open file " + dir.File("missing"));
  }
  // A folder exists but has no file size to give, so it must end in the same exception as a
  // missing file instead of returning a number.
  EXPECT_THROW(corvane::FileSizeOfPath(dir.Path()), corvane::EFOpenError);
}

TEST(FileCrcTest, CheckValueForEveryBlockSize) {
  TempDir dir;
  WriteText(dir.File("check"), "123456789");
  // The text has nine bytes, so the sizes cover an uneven split (8 leaves a last block of one
  // byte), an exact fit (9) and blocks larger than the file (10 and up). 36858 is the largest
  // value that the BlockSize key accepts.
  for (int block : {1, 2, 4, 8, 9, 10, 1024, 36858}) {
    RecordingForm form;
    form.Config.BlockSize = block;
    std::uint16_t slot = 0;
    EXPECT_TRUE(form.FileCrc16(dir.File("check"), slot)) << block;
    EXPECT_EQ(slot, 0x906E) << block;
    EXPECT_TRUE(form.boxes.empty());
  }
}

TEST(FileCrcTest, LargeFileDoesNotDependOnBlockSize) {
  TempDir dir;
  std::vector<std::uint8_t> data(100000);
  // The fixed seed gives the same bytes on each run, so a failure can be repeated.
  std::mt19937 random(7);
  for (auto& b : data) b = static_cast<std::uint8_t>(random());
  WriteText(dir.File("img"), std::string(data.begin(), data.end()));
  // The expected value comes from one call over the whole buffer, which makes it independent of
  // the block loop under test.
  const std::uint16_t expected = corvane::Crc16(data);
  // 1000 and 25000 divide the 100000 bytes evenly, while 1024 leaves a last block of 672 bytes and
  // 36858 one of 26284. A CRC that restarted at a block edge or took in stale bytes of a short
  // last block would differ.
  for (int block : {1, 1000, 1024, 4096, 25000, 36858}) {
    RecordingForm form;
    form.Config.BlockSize = block;
    std::uint16_t slot = 0;
    ASSERT_TRUE(form.FileCrc16(dir.File("img"), slot));
    EXPECT_EQ(slot, expected) << block;
  }
}

TEST(FileCrcTest, EmptyFileIsRefusedAndTheSlotKept) {
  TempDir dir;
  WriteText(dir.File("empty"), "");
  RecordingForm form;
  form.Config.BlockSize = 1024;
  // A value other than zero shows whether the slot was left untouched: a refusal that cleared it
  // would otherwise look the same as one that kept it.
  std::uint16_t slot = 0x1234;
  EXPECT_FALSE(form.FileCrc16(dir.File("empty"), slot));
  EXPECT_EQ(slot, 0x1234);
  ASSERT_EQ(form.boxes.size(), 1u);
  EXPECT_EQ(form.boxes[0].text, "file size error.");
  EXPECT_EQ(form.boxes[0].caption, "Warning");
}

TEST(FileCrcTest, FileOf4GiBOrMoreIsRefusedNotReadAsItsLowBits) {
  TempDir dir;
  const std::string path = dir.File("huge");
  const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  // The low 32 bits of this size are 5, so a size cut to 32 bits would look like a valid five-byte
  // file and get past the size check.
  const std::uint64_t size = (1ull << 32) + 5;
  // ftruncate sets the length without writing data, so a file system with sparse files stores next
  // to nothing. The result is kept in a variable so that the descriptor is closed before the test
  // may skip.
  const bool sparse = ::ftruncate(fd, static_cast<off_t>(size)) == 0;
  ::close(fd);
  if (!sparse) GTEST_SKIP() << "no sparse files here";
  EXPECT_EQ(corvane::FileSizeOfPath(path), size);
  RecordingForm form;
  form.Config.BlockSize = 1024;
  std::uint16_t slot = 0x1234;
  EXPECT_FALSE(form.FileCrc16(path, slot));
  EXPECT_EQ(slot, 0x1234);
  ASSERT_EQ(form.boxes.size(), 1u);
  EXPECT_EQ(form.boxes[0].text, "file size error.");
}

TEST(FileCrcTest, BlockSizeSetAroundTheReaderStillGivesTheCrc) {
  TempDir dir;
  WriteText(dir.File("check"), "123456789");
  // These values lie outside the 1 to 36858 that the BlockSize key accepts. Writing them straight
  // into Config goes round that check, so FileCrc16 has to cope with them itself: a step of 0 or
  // -1 taken literally would never move through the file.
  for (int block : {0, -1, 40000}) {
    RecordingForm form;
    form.Config.BlockSize = block;
    std::uint16_t slot = 0;
    EXPECT_TRUE(form.FileCrc16(dir.File("check"), slot));
    EXPECT_EQ(slot, 0x906E);
  }
}

// ---- HEX conversion -----------------------------------------------------------------------

std::string Record(int type, unsigned address, const std::vector<std::uint8_t>& data) {
  // The record starts with length, 16-bit address and type. The casts keep only low bytes, so data
  // must hold at most 255 bytes and address must fit in 16 bits; higher addresses need a Linear or
  // segment record before this one.
  std::vector<std::uint8_t> bytes{
      static_cast<std::uint8_t>(data.size()), static_cast<std::uint8_t>(address >> 8),
      static_cast<std::uint8_t>(address), static_cast<std::uint8_t>(type)};
  bytes.insert(bytes.end(), data.begin(), data.end());
  std::uint8_t sum = 0;
  for (auto b : bytes) sum = static_cast<std::uint8_t>(sum + b);
  // The checksum is the negated sum, so that the bytes of a record add up to 0 modulo 256. For
  // Record(0, 0, {1, 2}) the sum is 2 + 1 + 2 = 5, the checksum is FB and the line reads
  // ":020000000102FB".
  bytes.push_back(static_cast<std::uint8_t>(-sum));
  std::string line = ":";
  // Room for two digits and the terminating zero that snprintf writes.
  char hex[3];
  for (auto b : bytes) {
    std::snprintf(hex, sizeof hex, "%02X", b);
    line += hex;
  }
  return line + "\r\n";
}

std::string Linear(unsigned upper) {
  // Type 4 carries the upper 16 address bits for the data records after it. Linear(0x0080) gives
  // ":0200000400807A", and data at offset 3 then lies at 0x00800003.
  return Record(4, 0, {static_cast<std::uint8_t>(upper >> 8), static_cast<std::uint8_t>(upper)});
}
const std::string kEof = ":00000001FF\r\n";

// A work folder holding the conversion library under its package name.
class HexConversionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::copy_file(CORVANE_HEXTOBIN_LIBRARY, work.File("HexToBin.dll"));
    form.TempFilesDir = work.Path();
    // A marker that no test expects as a result, so even a load address of 0 proves that the
    // conversion wrote the field.
    form.ProgrammerLoadAddress = 0xDEAD;
  }
  // Returns what ConvertHexToBin returns: 1 when the BIN file was written, 0 when the conversion
  // was refused. The text passes through a file because the method takes paths.
  int Convert(const std::string& hex) {
    WriteText(images.File("NPRG.hex"), hex);
    return form.ConvertHexToBin(images.File("NPRG.hex"), images.File("NPRG.BIN"));
  }
  void ExpectOneError(const char* text, MessageIcon icon) {
    // This stops the helper before boxes[0] is read from an empty list, but it returns only from
    // the helper, not from the calling test. Callers that loop must clear boxes before each round,
    // or the count of one fails.
    ASSERT_EQ(form.boxes.size(), 1u);
    EXPECT_EQ(form.boxes[0].text, text);
    EXPECT_EQ(form.boxes[0].caption, "ERROR");
    EXPECT_EQ(form.boxes[0].icon, icon);
  }
  TempDir work;
  // Kept apart from the work folder, so this folder never holds the library and can serve as a
  // library folder in which loading must fail.
  TempDir images;
  RecordingForm form;
};

TEST_F(HexConversionTest, LoadAddressFromTheFirstRecord) {
  struct Case {
    std::string first;
    std::uint32_t address;
  };
  // The known upper words become the load address shifted left by 16 bits, so 0x0805 gives
  // 0x08050000. A neighbouring word such as 0x0081 gives 0. The lower-case record has a correct
  // checksum (02 + 04 + A0 + 5A = 0x100), so only its spelling sets it apart from the accepted
  // 00A0.
  const Case cases[] = {
      {Linear(0x0080), 0x00800000},
      {Linear(0x00A0), 0x00A00000},
      {Linear(0x0805), 0x08050000},
      {Linear(0x0570), 0x05700000},
      {Linear(0x01E0), 0x01E00000},
      {Linear(0x0DB0), 0x0DB00000},
      {Linear(0x2D90), 0x2D900000},
      {Linear(0x1D90), 0x1D900000},
      {Linear(0x0DF0), 0x0DF00000},
      {Linear(0x0010), 0x00100000},
      {Linear(0x0700), 0x07000000},
      {Linear(0x4170), 0x41700000},
      {Linear(0x2A00), 0x2A000000},
      {Linear(0x0081), 0},
      {":02000004"
       "00a0"
       "5A\r\n",
       0},                                   // lower-case spelling
      {Record(0, 0x0000, {0x01, 0x02}), 0},  // a data record first
  };
  for (const auto& c : cases) {
    form.boxes.clear();
    form.ProgrammerLoadAddress = 0xDEAD;
    // The result is ignored because only the load address matters here.
    Convert(c.first + Record(0, 0, {1, 2}) + kEof);
    EXPECT_EQ(form.ProgrammerLoadAddress, c.address) << c.first;
  }
}

TEST_F(HexConversionTest, DataRecordWhoseDigitsSpellAKnownWordCountsToo) {
  // ":03123400" then "0080": the first data bytes happen to spell the word 0x0080. The data lies
  // below that load address, so no BIN file could be loaded there.
  EXPECT_EQ(Convert(Record(0, 0x1234, {0x00, 0x80, 0xAA}) + kEof), 0);
  // The load address is taken from the digits at a fixed place in the first line, whatever the
  // type of that record, and it stays set although the conversion is refused.
  EXPECT_EQ(form.ProgrammerLoadAddress, 0x00800000u);
  ExpectOneError("The programmer's data does not start at its load address!", MessageIcon::Warning);
  EXPECT_FALSE(std::filesystem::exists(images.File("NPRG.BIN")));
}

// Data that starts above its load address but ends more than 64 MiB above it (at 0x04800000 and
// one byte on, with the load address 0x00800000): the refusal names the size bound, not the start.
TEST_F(HexConversionTest, DataEndingBeyondTheSpanIsRefusedByItsSize) {
  // The first linear record only fixes the load address; the second replaces it as the base before
  // any data comes. The two bytes thus end at 0x04800002, which is 64 MiB and 2 bytes above
  // 0x00800000.
  EXPECT_EQ(Convert(Linear(0x0080) + Linear(0x0480) + Record(0, 0x0000, {0x11, 0x22}) + kEof), 0);
  EXPECT_EQ(form.ProgrammerLoadAddress, 0x00800000u);
  ExpectOneError("The programmer's data ends more than 64 MiB above its load address!",
                 MessageIcon::Warning);
  EXPECT_FALSE(std::filesystem::exists(images.File("NPRG.BIN")));
}

TEST_F(HexConversionTest, DataAboveTheLoadAddressIsPlacedFromIt) {
  // The programmer is written from the load address on, so the BIN file starts there.
  ASSERT_EQ(Convert(Linear(0x0080) + Record(0, 0x0003, {0x11, 0x22}) + kEof), 1);
  EXPECT_TRUE(form.boxes.empty());
  // The data begins at 0x00800003, three bytes above the load address, and those three bytes are
  // filled with 0xFF.
  EXPECT_EQ(ReadText(images.File("NPRG.BIN")), std::string("\xFF\xFF\xFF\x11\x22", 5));
}

TEST_F(HexConversionTest, WritesTheBinaryFromTheLowestAddressWithGapsFilled) {
  // Offsets 2 and 3 have no record and become 0xFF. The type 5 record holds a start address, so it
  // must be accepted without adding bytes to the file.
  ASSERT_EQ(Convert(Linear(0x0080) + Record(0, 0x0000, {0x11, 0x22}) + Record(0, 0x0004, {0x33}) +
                    Record(5, 0, {0x00, 0x80, 0x00, 0x00}) + kEof),
            1);
  EXPECT_TRUE(form.boxes.empty());
  EXPECT_EQ(form.ProgrammerLoadAddress, 0x00800000u);
  EXPECT_EQ(ReadText(images.File("NPRG.BIN")), std::string("\x11\x22\xFF\xFF\x33", 5));
}

TEST_F(HexConversionTest, ExtendedSegmentAddressesPlaceRecords) {
  // Segment 0x1000 puts offset 0x0002 at 0x10002; the linear record then moves to 0x10000.
  ASSERT_EQ(Convert(Record(2, 0, {0x10, 0x00}) + Record(0, 0x0002, {0xBB}) + Linear(0x0001) +
                    Record(0, 0x0000, {0xAA}) + kEof),
            1);
  // No known load address: the BIN file starts at address 0.
  const std::string bin = ReadText(images.File("NPRG.BIN"));
  // The last byte lies at 0x10002 and the file counts from 0, hence 0x10003 bytes.
  ASSERT_EQ(bin.size(), 0x10003u);
  // The record for 0x10000 comes after the one for 0x10002 in the text, so the bytes must be
  // placed by address and not in the order of reading.
  EXPECT_EQ(bin.substr(0x10000), std::string("\xAA\xFF\xBB", 3));
  EXPECT_EQ(bin.find_first_not_of('\xFF'), 0x10000u);
}

struct BadHexCase {
  const char* name;
  std::string hex;
};

TEST_F(HexConversionTest, MalformedOrAbsurdFilesAreRefused) {
  std::string badChecksum = Record(0, 0, {1, 2, 3});
  // The last three characters are the final checksum digit, CR and LF. Flipping the lowest bit
  // turns F7 into F6, which is still valid hex, so the checksum is the only thing wrong.
  badChecksum[badChecksum.size() - 3] ^= 1;
  // In the length case the count promises three data bytes, but only 01, 02 and a checksum follow.
  // In the span case the bytes lie at 0 and 0x04000000, which makes the span one byte more than 64
  // MiB.
  const BadHexCase cases[] = {
      {"bad checksum", Linear(0x0080) + badChecksum + kEof},
      {"no end record", Linear(0x0080) + Record(0, 0, {1})},
      {"no data", Linear(0x0080) + kEof},
      {"unknown type", Record(6, 0, {1}) + Record(0, 0, {1}) + kEof},
      {"length mismatch", ":0300000001027A\r\n" + kEof},
      {"not hex", ":0100000G01FF\r\n" + kEof},
      {"span above 64 MiB", Record(0, 0, {1}) + Linear(0x0400) + Record(0, 0, {2}) + kEof},
  };
  for (const auto& c : cases) {
    form.boxes.clear();
    // A BIN file left by an earlier round would make the last check of this round meaningless.
    std::filesystem::remove(images.File("NPRG.BIN"));
    EXPECT_EQ(Convert(c.hex), 0) << c.name;
    ExpectOneError("switch hex to bin failed!", MessageIcon::Warning);
    EXPECT_FALSE(std::filesystem::exists(images.File("NPRG.BIN"))) << c.name;
  }
}

TEST_F(HexConversionTest, ShortFileIsStillHandedToTheLibrary) {
  // After the nine characters of the record head only two remain, too few for a four-digit address
  // word. The load address becomes 0, and the conversion still fails by the ordinary route because
  // there is no data.
  EXPECT_EQ(Convert(":00000001FF"), 0);
  EXPECT_EQ(form.ProgrammerLoadAddress, 0u);
  ExpectOneError("switch hex to bin failed!", MessageIcon::Warning);
}

TEST_F(HexConversionTest, MissingHexFile) {
  // Called directly, since Convert would create the HEX file first.
  EXPECT_EQ(form.ConvertHexToBin(images.File("absent.hex"), images.File("x.BIN")), 0);
  EXPECT_EQ(form.ProgrammerLoadAddress, 0u);
  ExpectOneError("Read hex file failed(INVALID_HANDLE)!", MessageIcon::None);
}

TEST_F(HexConversionTest, LibraryOnlyFromTheAbsoluteWorkFolder) {
  // The first folder holds no library, the second is relative and the third is empty. The load
  // address is set even so, which shows that the HEX text is read before the library is loaded.
  for (std::string folder : {images.Path(), std::string("relative/dir"), std::string()}) {
    form.boxes.clear();
    form.TempFilesDir = folder;
    EXPECT_EQ(Convert(Linear(0x0080) + Record(0, 0, {1}) + kEof), 0) << folder;
    EXPECT_EQ(form.ProgrammerLoadAddress, 0x00800000u);
    ExpectOneError("Load library failed [HexToBin.dll]!", MessageIcon::Warning);
  }
}

// ---- Second package -----------------------------------------------------------------------

struct PairCase {
  const char* firstName;
  int firstFlashType;
  const char* secondName;  // nullptr: no Name key
  int secondFlashType;
  const char* message;  // nullptr: accepted
};

void PrintTo(const PairCase& c, std::ostream* os) {
  *os << c.firstName << "/" << c.firstFlashType << "+" << (c.secondName ? c.secondName : "-") << "/"
      << c.secondFlashType;
}

class SecondPackageTest : public ::testing::TestWithParam<PairCase> {};

TEST_P(SecondPackageTest, RefusesPackagesThatCannotBelongTogether) {
  const PairCase& c = GetParam();
  RecordingForm form;
  form.Config.Name = c.firstName;
  form.Config.FlashType = c.firstFlashType;
  // Set beforehand so that the test can see a refusal clear the download items and an accepted
  // pair leave them alone.
  form.Config.bEFS = 1;
  TempDir dir;
  std::string ini = "[Project]\nFlashType=" + std::to_string(c.secondFlashType) + "\n";
  // The line is appended under [Project], the only section. Without it the second package's name
  // must read as "UNKNOWN".
  if (c.secondName) ini += std::string("Name=") + c.secondName + "\n";
  WriteText(dir.File("Config.ini"), ini);
  form.LoadSecondPackageConfig(dir.File("Config.ini"));
  EXPECT_EQ(form.SecondPackageName, c.secondName ? c.secondName : "UNKNOWN");
  if (c.message == nullptr) {
    EXPECT_TRUE(form.boxes.empty());
    EXPECT_FALSE(form.bTerminateRequested);
    EXPECT_EQ(form.Config.bEFS, 1);
    return;
  }
  ASSERT_EQ(form.boxes.size(), 1u);
  EXPECT_EQ(form.boxes[0].text, c.message);
  EXPECT_EQ(form.boxes[0].caption, "警告");
  EXPECT_TRUE(form.bTerminateRequested);
  EXPECT_TRUE(form.ConfigurationFailed());
  EXPECT_EQ(form.Config.bEFS, 0);
}

const char* const kSameFlash = "两个版本包中不能是相同Flash大小的版本[FlashType]";
const char* const kPairing = "ZR41或ZR55售后方案的配置不正确";

// Equal flash types are normally refused, as with 0 and 0 in the first case, but ZR41 with ZR40 at
// type 1 is accepted in either order. Two ZR41 packages are refused even though their flash types
// 1 and 2 differ.
INSTANTIATE_TEST_SUITE_P(Cases, SecondPackageTest,
                         ::testing::Values(PairCase{"UNKNOWN", 0, nullptr, 0, kSameFlash},
                                           PairCase{"X1", 1, "X2", 2, nullptr},
                                           PairCase{"ZR41", 1, "ZR40", 1, nullptr},
                                           PairCase{"ZR41", 1, "ZR41", 2, kPairing},
                                           PairCase{"ZR40", 1, "ZR41", 1, nullptr},
                                           PairCase{"ZR40", 1, "ZR5508", 2, kPairing},
                                           PairCase{"ZR5508", 0, "ZR5503", 0, nullptr},
                                           PairCase{"ZR5503", 0, "zr5508", 1, kPairing},
                                           PairCase{"zr41", 3, "ZR40", 3, kSameFlash}));

TEST(SecondPackageVersionTest, ReadOnlyWithTheMainboardCheck) {
  TempDir dir;
  WriteText(dir.File("Config.ini"), "[Project]\nName=ZR40\nVersion=V2\n");
  for (int check : {0, 1}) {
    RecordingForm form;
    form.Config.Name = "ZR41";
    form.Config.bCheckMainboardType = check;
    form.LoadSecondPackageConfig(dir.File("Config.ini"));
    // ZR41 with ZR40 is an accepted pair, so the switch alone decides whether V2 is stored or the
    // field stays empty.
    EXPECT_EQ(form.SecondPackageVersion, check ? "V2" : "");
  }
  // A refusal does not stop the routine.
  RecordingForm refused;
  refused.Config.Name = "ZR41";
  refused.Config.bCheckMainboardType = 1;
  // ZR41 on both sides is a refused pair. The version must be read all the same, so code after the
  // call cannot take a filled version as a sign of success.
  WriteText(dir.File("Config.ini"), "[Project]\nName=ZR41\nVersion=V3\n");
  refused.LoadSecondPackageConfig(dir.File("Config.ini"));
  EXPECT_TRUE(refused.bTerminateRequested);
  EXPECT_EQ(refused.SecondPackageVersion, "V3");
}

}  // namespace
