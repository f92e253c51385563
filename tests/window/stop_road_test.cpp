// Roads through the program's window on which a run is stopped before its backup is whole, or
// between the backup and the first image, or cannot give back one user file, and on which other
// runs pass in between. Each ends with the device's identity, NV and RF NV as before the first
// run (or as the user changed them since), and no backup is ever written over newer data.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "sim/efs2.h"
#include "sim/nv_items.h"
#include "tests/window/program_road.h"

namespace {

using namespace road;
using StopRoad = ProgramRoad;

// NV items are read with DIAG command 0x26: the backup is under way.
constexpr KillPoint kDuringNvBackup{"status 1 Start succssfully", sim::Channel::diag, "26"};

TEST_F(StopRoad, ABackupStoppedPartWayNeverLocksTheDeviceNorComesBackOverNewerData) {
  DieDuring("start", kDuringNvBackup, h_->device(), SIGTERM);
  EXPECT_TRUE(Kept().empty());
  ASSERT_EQ(h_->Data(), original_);
  {
    // The next Start backs the device up again beside the unfinished files, and its "PASS" ends
    // the device's claim; the unfinished files stay, named in the log.
    auto p = Launch();
    ASSERT_TRUE(p->WaitLine("reupdate-offered 0")) << p->Transcript();
    ASSERT_TRUE(p->Run("start")) << p->Transcript();
    EXPECT_EQ(p->Last("idle "), "Update Completed") << p->Transcript();
    const std::string left = p->Last("status 1 Left in ");
    EXPECT_NE(left.find("at.bak.1"), std::string::npos) << p->Transcript();
    EXPECT_NE(left.find("nv.bak.1"), std::string::npos) << left;
    EXPECT_EQ(p->Last("reupdate-offered "), "0");
    p->Run("quit");
  }
  EXPECT_TRUE(Kept().empty());
  ASSERT_EQ(h_->Data(), original_);

  // The user changes an item; nothing offers the old backup, and a new Start keeps the change.
  const auto item = original_.nv.begin()->first;
  h_->device().Call([&] {
    auto* nv = h_->device().Find<sim::NvItems>();
    auto data = nv->Nv(item);
    data[0] ^= 0x5A;
    nv->SetNv(item, data);
    return 0;
  });
  const e2e::DeviceData changed = h_->Data();
  ASSERT_NE(changed, original_);
  auto p = Launch();
  ASSERT_TRUE(p->WaitLine("reupdate-offered 0")) << p->Transcript();
  ASSERT_TRUE(p->Run("start")) << p->Transcript();
  EXPECT_EQ(p->Last("idle "), "Update Completed") << p->Transcript();
  EXPECT_EQ(h_->Data(), changed);
  EXPECT_TRUE(Kept().empty());
}

TEST_F(StopRoad, AReupdateAfterAnotherDevicesPassInTheSameSessionTakesItsOwnBackup) {
  DieDuring("start", kDuringNvRestore, h_->device());
  ASSERT_EQ(Kept().size(), 1u);
  h_->device().Unplug();
  sim::Device& other = OtherDevice(1, "QB7C2K0777", "861234567890771");
  const auto otherBefore = IdentityOf(other);

  auto p = Launch();
  ASSERT_TRUE(p->Run("start")) << p->Transcript();
  EXPECT_EQ(p->Last("idle "), "Update Completed") << p->Transcript();
  EXPECT_EQ(p->Last("reupdate-offered "), "1");
  other.Unplug();
  h_->device().Plug();
  ASSERT_TRUE(p->Run("reupdate yes")) << p->Transcript();
  EXPECT_EQ(p->Last("idle "), "Update Completed") << p->Transcript();
  EXPECT_EQ(h_->Data(), original_);
  EXPECT_EQ(IdentityOf(other), otherBefore);
  EXPECT_TRUE(Kept().empty());
}

// An orderly stop here sends the device back out of its bootloader (KeptBackupRoad's stop road);
// a kill leaves it there, and only the backup remembered before the reboot brings it back.
TEST_F(StopRoad, KilledBetweenTheBackupAndTheFirstImageLeavesTheBackupRemembered) {
  {
    auto p = Launch();
    p->Send("start");
    ASSERT_TRUE(p->WaitLine("status 1 Receive device Arrival after Set AT Command"))
        << p->Transcript();
    EXPECT_TRUE(p->Saw("status 1 Backup succssfully")) << p->Transcript();
    p->Signal(SIGKILL);
    ASSERT_TRUE(p->Wait(kBound).has_value());
  }
  ASSERT_EQ(Kept().size(), 1u);
  ASSERT_EQ(h_->device().State().mode, sim::Mode::bootloader);
  ReupdateRestores("yes", "reupdate-now");
  EXPECT_TRUE(Kept().empty());
}

TEST_F(StopRoad, AUserFileThatCannotBeRestoredKeepsNothingElseBack) {
  BackUpUserFiles();
  const std::map<std::string, Bytes> files = {{"data/a.bin", Bytes(900, 0x11)},
                                              {"data/b.bin", Bytes(700, 0x22)},
                                              {"data/c.bin", Bytes(1600, 0x7E)}};
  OnEfs([&](sim::Efs2& e) {
    for (const auto& [path, data] : files) e.PutFile(path, data);
    // The new firmware brings a folder where the device kept a file.
    e.SetFactoryFolders({"data/b.bin"});
    return 0;
  });

  auto p = Launch();
  ASSERT_TRUE(p->Run("start")) << p->Transcript();
  EXPECT_EQ(p->Last("idle "), "Update Failure") << p->Transcript();
  EXPECT_TRUE(p->Saw("status 2 ERROR, [upload] Fail to upload part of EFS file command:data/b.bin"))
      << p->Transcript();
  EXPECT_EQ(h_->Data(), original_);
  for (const char* path : {"data/a.bin", "data/c.bin"}) {
    EXPECT_EQ(OnEfs([&](sim::Efs2& e) { return e.GetFile(path); }), files.at(path)) << path;
  }
  const auto kept = Kept();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_TRUE(fs::exists(fs::path(kept.begin()->second) / "EFS" / "data" / "b.bin"));
  EXPECT_EQ(p->Last("reupdate-offered "), "1");
}

}  // namespace
