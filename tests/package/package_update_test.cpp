// The embedded package all the way to the device: unpacked, checked, handed to the worker and
// written to the simulated modem, which must hold every image byte for byte afterwards.
#include <gtest/gtest.h>

#include <filesystem>

#include "sim/sha256.h"
#include "tests/e2e/update_harness.h"
#include "tests/package/package_test_support.h"

namespace corvane {
namespace {

TEST(PackageUpdateTest, TheUnpackedImagesReachTheDeviceWhole) {
  e2e::UpdateHarness harness;
  auto& form = harness.form();
  std::vector<std::string> boxes;
  form.MessageBoxHandler = [&](const MessageBoxRequest& r) {
    boxes.push_back(r.text);
    return kIdOk;
  };
  form.ExtractPackage();
  form.LoadImageFiles(form.TempFilesDir);
  ASSERT_TRUE(boxes.empty()) << boxes[0];
  ASSERT_FALSE(form.ImageChecksFailed());

  const auto report = harness.Run();
  ASSERT_TRUE(report.Passed()) << (report.errors.empty() ? "" : report.errors[0]);

  const auto partitions = harness.Partitions();
  const auto& files = form.Config.FastbootFileNameList;
  const auto& parts = form.Config.FastbootFileCmdList;
  ASSERT_EQ(files.size(), 13u);
  for (std::size_t i = 0; i < files.size(); ++i) {
    const auto bytes = testing::ReadBytes(files[i]);
    sim::Sha256 sha;
    sha.Update(bytes);
    const auto p = partitions.find(parts[i]);
    ASSERT_NE(p, partitions.end()) << parts[i];
    EXPECT_EQ(p->second.size, bytes.size()) << parts[i];
    EXPECT_EQ(p->second.sha256, sha.Hex()) << parts[i];
  }
}

}  // namespace
}  // namespace corvane
