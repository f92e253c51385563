// The device checks of a readiness pass and of Start, as tables of device answers and
// configurations with the texts they refuse with.
#include <gtest/gtest.h>

#include "ui/poll/device_checks.h"

namespace {

using corvane::MemoryKind;
using corvane::Refusal;

struct ProjectCodeCase {
  std::string config, device;
  Refusal refusal;
};

TEST(DeviceChecks, ProjectCode) {
  const std::vector<ProjectCodeCase> cases = {
      {"ABC.123", "ABCD.456", std::nullopt},  // the first three characters are the code
      {"abc.1", "ABC.2", std::nullopt},       // the configured text counts in upper case
      {"ABC.1", "abc.2", "Could not update other irrelevant model device!"},
      {"ABC123", "ABC.1", "Can't get project code from config verison!"},
      {"ABC.1", "ABC1", "Can't get project code from model verison!"},
      {"ABCDEF.1", "AB.1", "Could not update other irrelevant model device!"},  // too short
      {"XYZ.1", "ABC.1", "Could not update other irrelevant model device!"},
  };
  for (const auto& c : cases) {
    std::string config = c.config;
    EXPECT_EQ(corvane::ProjectCodeRefusal(config, c.device), c.refusal)
        << c.config << " " << c.device;
  }
  std::string lower = "abc.1";
  corvane::ProjectCodeRefusal(lower, "ABC.1");
  EXPECT_EQ(lower, "ABC.1");
}

struct MainboardCase {
  std::string config, device, name, second;
  Refusal refusal;
};

TEST(DeviceChecks, Mainboard) {
  const std::string other = "Can't update other irrelevant mobile devices.";
  const std::string zr = "Could not update other irrelevant mobile devices.";
  const std::vector<MainboardCase> cases = {
      {"K1_2_3_4_B01", "X_Y_Z_b01", "ANY", "", std::nullopt},  // codes compare in upper case
      {"K1_2_3_4_B01", "X_Y_Z_B02", "ANY", "", other},
      {"B01", "XB01", "ANY", "", other},  // a short text is its own code
      {"B01", "B01", "ANY", "", std::nullopt},
      {"ABCDEFG.3.XB01", "ABCDEFH.3.AXB01", "ANY", "", std::nullopt},
      {"ABCDEFG.3.XB01", "ABCDEFG.4.XB01", "ANY", "",
       "Can't update other irrelevant mobile devices!"},
      {"ABCDEFG.3.XB01", "ABC", "ANY", "", "Can't update other irrelevant mobile devices!"},
      {"ABCDEFG.4.XB01", "ABCDEFG.5.XB01", "ANY", "", std::nullopt},  // only ".3." boards
      {"V_B01", "V_B02", "ZR41", "w_b02", std::nullopt},              // the second package's board
      {"V_B01", "V_B03", "ZR40", "W_B02", zr},
      {"V_B01", "NONE", "ZR40", "", std::nullopt},  // no second package: "NONE"
      {"V_B01", "V_B01", "ZR41", "W_B02", std::nullopt},
  };
  for (const auto& c : cases) {
    std::string config = c.config, device = c.device, second = c.second;
    EXPECT_EQ(corvane::MainboardRefusal(config, device, c.name, second), c.refusal)
        << c.config << " " << c.device << " " << c.name;
  }
  std::string config = "v_b01", device = "x_b01", second = "w_b02";
  corvane::MainboardRefusal(config, device, "ZR41", second);
  EXPECT_EQ(config + device + second, "V_B01X_B01W_B02");
}

struct MemoryCase {
  MemoryKind kind;
  std::string info, flashSize, ramSize, supportIds;
  Refusal refusal;
};

TEST(DeviceChecks, Memory) {
  const std::string no = "Memory size is not matched!";
  const auto D = MemoryKind::DataCard;
  const auto R = MemoryKind::Router;
  const std::vector<MemoryCase> cases = {
      // The device could not answer.
      {D, "error", "", "", "", std::nullopt},
      {D, "ERROR", "512M", "", "", std::nullopt},
      {D, "ERROR", "1024M", "", "", no},
      {R, "ERROR", "1024M", "1024M", "", std::nullopt},
      {R, "ERROR", "", "512M", "", no},
      // The MCP field: flash code, RAM code.
      {D, "ID:0x2cb1 PAGESIZE:2048 MCP:2,1 DEVICEWIDTH:16", "1024M", "512M", "", std::nullopt},
      {R, "ID:0x2cb1 PAGESIZE:2048 MCP:2,1", "1024M", "512M", "", std::nullopt},
      {D, "ID:0x2cb1 PAGESIZE:2048 MCP:2,1", "512M", "", "", no},
      {D, "ID:0x2cb1 PAGESIZE:2048 MCP:2,1", "", "1024M", "", no},
      {D, "ID:0x2cb1 PAGESIZE:2048 MCP:7,-1", "Unknown", "Unknown", "", std::nullopt},
      {D, "ID:0x2cb1PAGESIZE:2048 MCP:2,1", "", "", "0xECA1,0x2CB1", std::nullopt},
      {D, "ID:0x2cb1PAGESIZE:2048 MCP:2,1", "", "", "0xECA1", no},
      {D, "ID:0x2cb1 PAGESIZE:2048 MCP:x,1", "", "", "", no},  // no number: refused, no end
      {D, "ID:0x2cb1 PAGESIZE:2048 MCP:", "", "", "", no},
      // Without MCP a data card goes by the flash ID's last two characters.
      {D, "ID:0xECA1PAGESIZE:2048", "1024M", "", "", std::nullopt},
      {D, "ID:0xECA1PAGESIZE:2048", "512M", "", "", no},
      {D, "ID:0x2CB1PAGESIZE:2048", "512M", "", "", std::nullopt},
      {D, "", "", "", "", no},  // an empty answer with no FlashSize is always refused
      {D, "", "512M", "", "", std::nullopt},
      // A router by the whole flash ID.
      {R, "ID:0x2cb1PAGESIZE", "", "1024M", "", std::nullopt},
      {R, "ID:0x2cb1PAGESIZE", "", "512M", "", no},
      {R, "ID:0xada1PAGESIZE", "1024M", "512M", "", std::nullopt},
      {R, "ID:0xeca1PAGESIZE", "", "1024M", "", no},
      {R, "ID:0x1234PAGESIZE", "", "", "", "Can not check memory size!"},
      {R, "ID: 0x2cb1 PAGESIZE", "", "", "", "Can not check memory size!"},  // blanks belong to it
  };
  for (const auto& c : cases) {
    std::string info = c.info, ids = c.supportIds;
    EXPECT_EQ(corvane::MemoryRefusal(c.kind, info, c.flashSize, c.ramSize, ids), c.refusal)
        << c.info << " flash " << c.flashSize << " ram " << c.ramSize;
  }
}

TEST(DeviceChecks, ProjectOutcomes) {
  EXPECT_EQ(corvane::ProjectRefusal(2, "V_VRX3301", "V_VRX3301", 1),
            "Can't update the software because it is the latest");
  EXPECT_EQ(corvane::ProjectRefusal(2, "V_VRX3302", "W", 1),
            "Can't update other irrelevant Data Cards");
  EXPECT_EQ(corvane::ProjectRefusal(6, "V_VRX3301", "W", 1),
            "Can't update other irrelevant mobile devices");
  EXPECT_EQ(corvane::ProjectRefusal(6, "V_VRX3302", "W", 2), "Two or more devices were found");
  EXPECT_EQ(corvane::ProjectRefusal(6, "V_VRX3302", "W", 1), std::nullopt);
  EXPECT_EQ(corvane::ProjectRefusal(1013, "W", "W", 3), std::nullopt);

  EXPECT_EQ(corvane::ReadyOutcomeFor(2, false, "V1").version, "Version:V1");
  const auto japanese = corvane::ReadyOutcomeFor(28, false, "V1");
  EXPECT_EQ(japanese.status, "準備完了");
  EXPECT_TRUE(japanese.japaneseStatus && japanese.endsPoll && japanese.refreshPictures);
  EXPECT_TRUE(corvane::ReadyOutcomeFor(1013, true, "V1").endsPoll);  // after the mode switch
  EXPECT_FALSE(corvane::ReadyOutcomeFor(10, true, "V1").endsPoll);   // first match wins
  EXPECT_TRUE(corvane::ReadyOutcomeFor(42, false, "V1").stopsDeviceTimer);
  const auto plain = corvane::ReadyOutcomeFor(1013, false, "V1");
  EXPECT_EQ(plain.version, "Version:");
  EXPECT_TRUE(plain.deviceReady && !plain.endsPoll);

  EXPECT_EQ(corvane::NotReadyOutcomeFor(6).version, "Versinon:");
  EXPECT_TRUE(corvane::NotReadyOutcomeFor(6).clearsDriverAnswer);
  EXPECT_FALSE(corvane::NotReadyOutcomeFor(27).disablesNext);
  EXPECT_EQ(corvane::NotReadyOutcomeFor(27).status, "準備中");
  EXPECT_EQ(corvane::NotReadyOutcomeFor(1013).version, std::nullopt);
}

TEST(DeviceChecks, DeviceVersionCurrent) {
  const std::string device = "A_2_1.0.3_xEFS1.2";
  struct Case {
    std::string device, configured;
    bool current;
  };
  const std::vector<Case> cases = {
      {device, "A_2_1.0.2_xEFS1.2", true},   // 103 against 102
      {device, "A_3_1.0.2_xEFS1.2", false},  // 2 below 3
      {device, "A_2_1.0.3_xEFS1.3", false},
      {device, "A_1_1.0.4_xEFS1.1", false},
      {device, device, true},
      {"", "", false},
      {"A2_1.0.3_xEFS1.2", "A_2_1.0.2_xEFS1.2", false},     // a "_" missing
      {"A_2_1.0.3_x1.2", "A_2_1.0.2_xEFS1.2", false},       // no "EFS"
      {device, "A_2_1.0.2_xEFS", false},                    // an empty part
      {"A_two_1.0.3_xEFS1.2", "A_2_1.0.2_xEFS1.2", false},  // no number, and no end
      {device, "A_2_1.0.2_xEFS1.2b", false},
      {"A_2_99999999999999999999_xEFS1", "A_2_1_xEFS1", false},  // too large
  };
  for (const auto& c : cases) {
    EXPECT_EQ(corvane::IsDeviceVersionCurrent(c.device, c.configured), c.current)
        << c.device << " against " << c.configured;
  }
}

TEST(DeviceChecks, ModelAndSoftware) {
  using V = corvane::ModelMatch::Verdict;
  struct Case {
    std::string model, name, second;
    int packet;
    V verdict;
    std::string text;
  };
  const std::string no = "Device and software version is not matched!";
  const std::string noQuiet = "Device and software version is not matched.";
  const std::vector<Case> cases = {
      // Two packages: ZR40 and ZR5503 prefer the first package, ZR41 and ZR5508 the second.
      {"ZR40", "ZR40", "ZR40", 2, V::Pass, ""},
      {"ZR40", "ZR41", "ZR40", 2, V::SwitchPackage, ""},
      {"ZR40", "ZR41", "ZR5508", 2, V::Refuse, no},
      {"ZR41", "ZR41", "ZR41", 2, V::SwitchPackage, ""},
      {"ZR41", "ZR41", "ZR40", 2, V::Pass, ""},
      {"ZR41", "ZR40", "ZR40", 2, V::Refuse, no},
      {"ZR5503", "ZR5503", "ZR5508", 2, V::Pass, ""},
      {"ZR5503", "ZR5508", "ZR5503", 2, V::SwitchPackage, ""},
      {"ZR5508", "ZR5508", "ZR5508", 2, V::SwitchPackage, ""},
      {"ZR5508", "ZR5508", "ZR5503", 2, V::Pass, ""},
      {"ZR99", "ZR99", "ZR99", 2, V::Refuse, no},
      // One package.
      {"ZR41", "ZR41", "", 1, V::Pass, ""},
      {"ZR41", "ZR40", "", 0, V::Refuse, no},
      {"ZR40", "ZR41", "", 1, V::Refuse, noQuiet},
      {"ZR40", "ANY", "", 1, V::Pass, ""},
      {"ZR5508", "ZR5503", "", 1, V::Refuse, no},
      {"ZR5503", "ZR5508", "", 1, V::Refuse, noQuiet},
      {"ZR5503", "ZR5503", "", 1, V::Pass, ""},
      {"", "ZR41", "", 1, V::Refuse, no},
      // More than two packages: nothing passes.
      {"ZR41", "ZR41", "ZR41", 3, V::Refuse, no},
  };
  for (const auto& c : cases) {
    const auto m = corvane::MatchModel(c.model, c.name, c.second, c.packet);
    EXPECT_EQ(m.verdict, c.verdict)
        << c.model << " " << c.name << " " << c.second << " " << c.packet;
    if (c.verdict == V::Refuse) {
      EXPECT_EQ(m.text, c.text) << c.model;
    }
  }
}

TEST(DeviceChecks, DeviceTimeoutNamesTheMissingModel) {
  corvane::tagProjectConfig c;
  c.ProjectNumber = 42;
  auto box = corvane::DeviceTimeoutBox(c);
  ASSERT_TRUE(box);
  EXPECT_EQ(box->text, "K44RVを確認できません。K44RVを接続してから実行してください。");
  EXPECT_EQ(box->caption, "K44RVアップデートツール");
  c.ProjectNumber = 3;
  EXPECT_FALSE(corvane::DeviceTimeoutBox(c));
  c.EditionFlags.bEdition2 = 1;
  EXPECT_EQ(corvane::DeviceTimeoutBox(c)->caption, "K45RVアップデートツール");
  c.EditionFlags.bEdition1 = 1;  // the first flag that applies names it
  EXPECT_EQ(corvane::DeviceTimeoutBox(c)->caption, "K42RVアップデートツール");
  c.ProjectNumber = 1013;
  EXPECT_FALSE(corvane::DeviceTimeoutBox(c));
}

// The box about ports this user may not open speaks the language of the window's pages (Japanese
// whatever Config.ini's Language says; Chinese in project 41's window) and names every port with
// its node and what gives the ports to the user.
TEST(DeviceChecks, PortAccessBoxInTheWindowsLanguage) {
  const std::vector<corvane::PortAccessDenial> denials = {{"COM5", "/dev/ttyUSB2"},
                                                          {"COM7", "/dev/ttyUSB4"}};
  struct Case {
    const char* edition;
    std::function<void(corvane::tagProjectConfig&)> set;
    std::string opening;
  };
  const std::string japanese = "このユーザーにはデバイスのポート ";
  const std::vector<Case> cases = {
      {"English in Config.ini", [](auto&) {}, japanese},
      {"project 27", [](auto& c) { c.ProjectNumber = 27; }, japanese},
      {"Japanese language", [](auto& c) { c.Language = 1; }, japanese},
      {"operator edition", [](auto& c) { c.ProjectNumber = 3, c.EditionFlags.bEdition2 = 1; },
       japanese},
      {"project 41", [](auto& c) { c.ProjectNumber = 41; }, "当前用户无权打开设备的端口 "},
      {"project 41, Japanese language", [](auto& c) { c.ProjectNumber = 41, c.Language = 1; },
       "当前用户无权打开设备的端口 "},
  };
  for (const auto& c : cases) {
    corvane::tagProjectConfig config;
    c.set(config);
    const auto box = corvane::PortAccessBox(config, denials);
    EXPECT_TRUE(box.text.starts_with(c.opening + "COM5 (/dev/ttyUSB2), COM7 (/dev/ttyUSB4)"))
        << c.edition << ": " << box.text;
    EXPECT_NE(box.text.find("dialout"), std::string::npos) << c.edition;
    // The udev rules give USB nodes only: the serial ports come with the group.
    EXPECT_EQ(box.text.find("udev"), std::string::npos) << c.edition;
    EXPECT_EQ(box.caption, "Warning");
    EXPECT_EQ(box.buttons, corvane::MessageButtons::Ok);
    EXPECT_EQ(corvane::LogLineOf(box).find('\n'), std::string::npos);
  }
}

// A port another program holds (a modem manager) is named as busy, with the programs seen holding
// it when there are any, and what to do; in the same box as the ports the user may not open.
TEST(DeviceChecks, PortAccessBoxNamesAPortInUseWithItsHolder) {
  using corvane::PortAccessDenial;
  const PortAccessDenial denied{"COM3", "/dev/ttyUSB0"};
  const PortAccessDenial held{"COM5", "/dev/ttyUSB2", "ModemManager PID 812"};
  const PortAccessDenial unseen{"COM6", "/dev/ttyUSB3", ""};
  struct Case {
    const char* what;
    int project;
    std::vector<PortAccessDenial> denials;
    std::string text;
  };
  const std::string japaneseAfter =
      "\nそのプログラムを終了してください（多くの場合は ModemManager です: sudo systemctl stop "
      "ModemManager）。ポートが空くと、デバイスは自動的に見つかります。";
  const std::vector<Case> cases = {
      {"held",
       0,
       {held},
       "デバイスのポート COM5 (/dev/ttyUSB2) は、ほかのプログラム（ModemManager PID 812）が使用中"
       "です。" +
           japaneseAfter},
      {"no holder seen",
       0,
       {unseen},
       "デバイスのポート COM6 (/dev/ttyUSB3) は、ほかのプログラムが使用中です。" + japaneseAfter},
      {"seen and unseen",
       0,
       {held, unseen},
       "デバイスのポート COM5 (/dev/ttyUSB2), COM6 (/dev/ttyUSB3) は、ほかのプログラム"
       "（ModemManager PID 812）が使用中です。" +
           japaneseAfter},
      {"project 41",
       41,
       {held},
       "设备的端口 COM5 (/dev/ttyUSB2) 正被其他程序（ModemManager PID 812）占用。\n请关闭该程序"
       "（通常是 ModemManager：sudo systemctl stop ModemManager）。端口空闲后，会自动找到设备。"},
  };
  for (const auto& c : cases) {
    corvane::tagProjectConfig config;
    config.ProjectNumber = c.project;
    const auto box = corvane::PortAccessBox(config, c.denials);
    EXPECT_EQ(box.text, c.text) << c.what;
    EXPECT_EQ(box.caption, "Warning");
    EXPECT_EQ(box.icon, corvane::MessageIcon::Warning);
  }
  // Both reasons at once: each port under its own.
  const auto both = corvane::PortAccessBox({}, {denied, held});
  const auto split = both.text.find("\nデバイスのポート COM5 (/dev/ttyUSB2) は、ほかのプログラム");
  ASSERT_NE(split, std::string::npos) << both.text;
  const std::string first = both.text.substr(0, split);
  EXPECT_TRUE(first.starts_with("このユーザーにはデバイスのポート COM3 (/dev/ttyUSB0) を開く"))
      << both.text;
  EXPECT_NE(first.find("dialout"), std::string::npos);
  EXPECT_EQ(first.find("COM5"), std::string::npos);
  EXPECT_EQ(both.text.find("COM3", split), std::string::npos);
}

}  // namespace
