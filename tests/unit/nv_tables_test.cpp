/*
 * Checks the fixed NV item tables, the backup lists a worker builds from them, and the two-way
 * mapping between bytes and hex text. The table functions are first read directly for length,
 * order, names and end entry. The build tests then set a TCommsThread's public fields, call
 * BuildNVItemTable, and read the lists back from the same object. The tables' lengths are
 * therefore the base for the sums expected of the built lists.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "core/comms_thread.h"
#include "core/nv_tables.h"

namespace corvane {
namespace {

// The end entry is copied too, so the result is one longer than the item count and comparisons
// must include the final -1.
std::vector<std::int32_t> Items(std::span<const tagNvItem> table) {
  std::vector<std::int32_t> out;
  for (const auto& e : table) out.push_back(e.item);
  return out;
}

struct TableCase {
  const char* name;
  std::span<const tagNvItem> (*table)();
  // Number of real items, without the end entry: 805 here means a span of 806.
  std::size_t count;
  std::vector<std::pair<std::int32_t, std::string>> first;
  std::pair<std::int32_t, std::string> last;
};

TEST(NvTables, CountsOrderNamesAndEndEntries) {
  const std::vector<TableCase> cases = {
      {"GsmWcdma",
       NvItemsGsmWcdma,
       805,
       {{141, "NV_THERM_I"}, {5479, "NV_ENH_THERM_I"}, {1881, "NV_VCO_TEMP_I"}},
       {7224, "NV_C1_WCDMA_2100_VGA_GAIN_OFFSET_CAR1_I"}},
      {"Lte",
       NvItemsLte,
       272,
       {{5609, "NV_GSM_850_AMAM_LINEAR_PA_RANGEA_F3_SEG1_I"},
        {5610, "NV_GSM_850_AMAM_LINEAR_PA_RANGEA_F3_SEG2_I"}},
       {20216, "RFNV_LTE_B40_C1_RX_GAIN_I_I"}},
      {"RfLte",
       RfNvItemsLte,
       207,
       {{20274, "RFNV_LTE_B3_RX_CAL_CHAN_I"}, {20278, "RFNV_LTE_B3_RX_GAIN_I"}},
       {20992, "RFNV_LTE_B1_MAX_TX_POWER_DB10_I"}},
      {"Cdma",
       NvItemsCdma,
       52,
       {{6503, "NV_QBR_APP_UIT87_I"},
        {6504, "NV_QBR_APP_UIT89_I"},
        {1738, "NV_C0_BC0_RX_CAL_CHAN_I"}},
       {5755, "NV_BC1_HDET_SPN_V2_I"}},
      {"CdmaIdentity",
       NvItemsCdmaIdentity,
       12,
       {{1943, "NV_MEID_I"}, {0, "NV_ESN_I"}, {176, "NV_IMSI_MCC_I"}},
       {1192, "NV_HDR_AN_AUTH_PASSWORD_LONG_I"}},
      {"Pemrose",
       NvItemsPemrose,
       349,
       {{74, "NV_AUTO_ANSWER_I"},
        {3649, "NV_DPA_OR_UPA_I"},
        {1102, "NV_GSM_850_RX_GAIN_RANGE_1_FREQ_COMP_I"}},
       {4994, "NV_WCDMA_900_TX_COMP_VS_FREQ_SEC_PDM_LIST_I"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto t = c.table();
    // This has to stop the test on a mismatch, because the lines below index up to c.count - 1
    // without any other bound check.
    ASSERT_EQ(t.size(), c.count + 1);
    EXPECT_EQ(t.back().item, -1);
    EXPECT_STREQ(t.back().name, "");
    for (std::size_t i = 0; i < c.first.size(); ++i) {
      EXPECT_EQ(t[i].item, c.first[i].first);
      EXPECT_EQ(std::string(t[i].name), c.first[i].second);
    }
    EXPECT_EQ(t[c.count - 1].item, c.last.first);
    EXPECT_EQ(std::string(t[c.count - 1].name), c.last.second);
    for (std::size_t i = 0; i < c.count; ++i) {
      // The null check comes first because building a std::string from a null pointer is
      // undefined.
      ASSERT_NE(t[i].name, nullptr);
      ASSERT_NE(std::string(t[i].name), "") << "entry " << i << " must not end the table early";
    }
  }
}

TEST(NvTables, SpotChecksAndDuplicates) {
  const auto identity = Items(NvItemsCdmaIdentity());
  // Item 0 is a real entry in second place here, so zero cannot mark the end of an NV table; only
  // -1 can.
  EXPECT_EQ(identity, (std::vector<std::int32_t>{1943, 0, 176, 177, 33, 32, 178, 5, 579, 1194, 580,
                                                 1192, -1}));
  EXPECT_STREQ(NvItemsCdmaIdentity()[10].name, "NV_HDR_AN_AUTH_PASSWORD_I");
  const auto gsm = Items(NvItemsGsmWcdma());
  // The span holds 806 entries: index 805 is the end entry, 804 is item 7224, and so size - 3 =
  // 803 is the item before the last.
  EXPECT_EQ(gsm[gsm.size() - 3], 7221);
  EXPECT_STREQ(NvItemsGsmWcdma()[gsm.size() - 3].name,
               "NV_C1_WCDMA_2100_LNA_RANGE_OFFSET_3_CAR1_I");
  // The RF table: 148 band items, then 59 starting with the RF device item.
  EXPECT_EQ(RfNvItemsLte()[148].item, 23764);
  EXPECT_STREQ(RfNvItemsLte()[148].name, "RFNV_RFDEVICE_HDET_AUTOCAL_I");
  EXPECT_EQ(RfNvItemsLte()[147].item, 23381);
  std::map<std::int32_t, int> seen;
  // Taking the first 207 leaves the end entry out of the tally. With 25 numbers seen twice and
  // none more often, the table has 182 different items.
  for (const auto& e : RfNvItemsLte().first(207)) ++seen[e.item];
  EXPECT_EQ(std::count_if(seen.begin(), seen.end(), [](auto& kv) { return kv.second == 2; }), 25);
  EXPECT_EQ(std::count_if(seen.begin(), seen.end(), [](auto& kv) { return kv.second > 2; }), 0);
  // One item number carries one name in every table.
  const auto lte = NvItemsLte();
  const auto it = std::find_if(lte.begin(), lte.end(), [](auto& e) { return e.item == 20274; });
  ASSERT_NE(it, lte.end());
  EXPECT_STREQ(it->name, RfNvItemsLte()[0].name);
}

// Counts up to the first -1 and accepts 0 as an item, since the identity table contains it. The
// size check keeps a list without an end mark from being overrun.
std::size_t NvLength(const NvItemList& l) {
  std::size_t n = 0;
  while (n < l.size() && l[n].item != -1) ++n;
  return n;
}
// Zero ends the count here as well, because the unused tail of the RF list holds 0 while an
// untouched list starts with -1.
std::size_t RfLength(const NvItemList& l) {
  std::size_t n = 0;
  while (n < l.size() && l[n].item != 0 && l[n].item != -1) ++n;
  return n;
}

TEST(NvTables, BuildChoosesTheListsByPlatformProjectAndOptions) {
  struct Case {
    int platform, project, rtrecfg;
    std::string lte;
    std::size_t nv, rf;
    std::int32_t first_nv;
    std::int32_t nv_at_52;  // what follows the 52 CDMA items, where that matters
  };
  // The expected lengths are sums of table lengths: 1077 = 805 + 272, 64 = 52 + 12, 324 = 52 + 272
  // and 336 = 52 + 12 + 272. Platform 3 starts with the 272 LTE items, and the option "LTE"
  // appends them again, giving 544. Only the exact text "LTE" counts; "lte" and "LTE " add
  // nothing. Among these cases the 12 identity items come only with platform 2, project 36 or 37
  // and RTRECFG 1.
  const std::vector<Case> cases = {
      {0, 1013, 0, "LTE", 1077, 207, 141, 2640}, {0, 1013, 0, "lte", 805, 0, 141, 2640},
      {0, 1013, 0, "LTE ", 805, 0, 141, 2640},   {0, 1013, 0, "", 805, 0, 141, 2640},
      {3, 1013, 0, "", 272, 0, 5609, 20207},     {3, 1013, 0, "LTE", 544, 207, 5609, 20207},
      {2, 36, 1, "", 64, 0, 6503, 1943},         {2, 37, 1, "", 64, 0, 6503, 1943},
      {2, 38, 1, "", 52, 0, 6503, -1},           {2, 36, 0, "", 52, 0, 6503, -1},
      {0, 41, 0, "", 52, 0, 6503, -1},           {0, 48, 1, "LTE", 324, 207, 6503, 5609},
      {2, 36, 1, "LTE", 336, 207, 6503, 1943},   {1, 1013, 0, "", 805, 0, 141, 2640},
      {0, 12, 0, "", 805, 0, 141, 2640},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "platform " << c.platform << " project " << c.project
                                      << " RTRECFG " << c.rtrecfg << " LTE '" << c.lte << "'");
    // A new worker for each case keeps one build's entries from showing up in the next case's
    // lists.
    TCommsThread w(nullptr, nullptr);
    w.PlatformType = c.platform;
    w.ProjectNumber = c.project;
    w.RTRECFG = c.rtrecfg;
    w.strLTEType = c.lte;
    w.BuildNVItemTable();
    EXPECT_EQ(NvLength(w.NvBackupItems), c.nv);
    EXPECT_EQ(RfLength(w.RfNvBackupItems), c.rf);
    EXPECT_EQ(w.NvBackupItems[0].item, c.first_nv);
    // Index 52 is the first slot behind the CDMA items: 1943 means identity items follow, 5609
    // means LTE items follow, and -1 means the list ends there.
    EXPECT_EQ(w.NvBackupItems[52].item, c.nv_at_52);
    // Behind the chosen items the list ends with {-1, no name} entries.
    EXPECT_EQ(w.NvBackupItems.back().item, -1);
    // The name is null here, whereas a table's own end entry has an empty string, so code walking
    // a built list must not read the name of an end entry.
    EXPECT_EQ(w.NvBackupItems[c.nv].name, nullptr);
    if (c.rf == 0) {
      EXPECT_EQ(w.RfNvBackupItems[0].item, -1);  // untouched initial content
      EXPECT_EQ(w.RfNvBackupItems[1].item, 0);
    } else {
      EXPECT_EQ(w.RfNvBackupItems[206].item, 20992);
      EXPECT_EQ(w.RfNvBackupItems[207].item, 0);
    }
    EXPECT_EQ(w.FBackedUpNvItems[0].item, -1);
  }
}

// Project 12 without IsPemrose gets the 805 default items in the test above; with the flag set,
// the build leaves both lists alone even though LTE is chosen.
TEST(NvTables, CustomerVariantLeavesTheListsAndClearsTheRecord) {
  TCommsThread w(nullptr, nullptr);
  w.ProjectNumber = 12;
  w.IsPemrose = 1;
  w.strLTEType = "LTE";
  // Marker entries that no table contains, so any write to the first slot would show.
  w.NvBackupItems[0] = {555, "kept"};
  w.RfNvBackupItems[0] = {777, "kept"};
  EXPECT_EQ(w.FBackedUpNvItems[0].item, 0);  // a new worker's record before any build
  w.BuildNVItemTable();
  EXPECT_EQ(w.NvBackupItems[0].item, 555);
  EXPECT_EQ(w.NvBackupItems[1].item, 0);
  EXPECT_EQ(w.RfNvBackupItems[0].item, 777);
  EXPECT_EQ(w.FBackedUpNvItems[0].item, -1);
  // Checking the last slot as well as the first shows that the clearing reaches the end of the
  // record.
  EXPECT_EQ(w.FBackedUpNvItems[kNvListSize - 1].item, -1);
}

TEST(NvTables, HexByteText) {
  EXPECT_EQ(HexByteText[0], "00");
  EXPECT_EQ(HexByteText[10], "0A");
  EXPECT_EQ(HexByteText[0x7E], "7E");
  EXPECT_EQ(HexByteText[255], "FF");
  EXPECT_EQ(std::count(HexByteText.begin(), HexByteText.end(), "0a"), 0);
}

TEST(NvTables, HexTextToByteFindsTheUpperCaseTextOnly) {
  TCommsThread w(nullptr, nullptr);
  std::vector<std::string> errors;
  // The text arrives by reference, so a copy is stored for checks after the call has returned.
  w.OnError = [&](void*, std::string& text, int) { errors.push_back(text); };
  EXPECT_EQ(w.HexTextToByte("0A"), 10);
  EXPECT_EQ(w.HexTextToByte("FF"), 255);
  EXPECT_TRUE(errors.empty());
  // A failed lookup returns 0, the same value as a valid "00", so only the OnError call tells the
  // two apart.
  EXPECT_EQ(w.HexTextToByte("0a"), 0);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(errors[0].starts_with("ERROR, String to hex failed!"));
}

}  // namespace
}  // namespace corvane
