/*
 * Checks the helper that opens a device node, issues one ioctl and returns its result. A recording
 * device is attached to the simulated device layer, and the node's file is created under a
 * temporary root or left out to make the open fail. The fixture detaches the devices afterwards,
 * because that layer is shared by the process.
 */
#include "drivers/common/node_ioctl.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <memory>

#include <gtest/gtest.h>

#include "device/device_io.h"
#include "pds_partition.h"

namespace {

constexpr const char* kNode = "/dev/test_node";

// Records what it was asked and answers with a set result.
class RecordingDevice : public platform::SimDevice {
 public:
  int ioctl(unsigned long request, void* arg) override {
    ++calls;
    last_request = request;
    last_arg = arg;
    return result;
  }
  int calls = 0;
  unsigned long last_request = 0;
  void* last_arg = nullptr;
  int result = 0;
};

class NodeIoctl : public ::testing::Test {
 protected:
  void TearDown() override { platform::sim_device_io().detach_all(); }
  rigd_test::DeviceRoot root_;
};

TEST_F(NodeIoctl, PassesTheCallThroughAndReturnsItsResult) {
  std::filesystem::create_directories(root_.host("/dev"));
  // The node needs a file under the root as well as an attached device; without the file the open
  // fails, as the next test shows.
  std::ofstream(root_.host(kNode)).flush();
  auto dev = std::make_shared<RecordingDevice>();
  platform::sim_device_io().attach(kNode, dev);
  int arg = 0;
  for (int result : {0, 1, 7}) {
    dev->result = result;
    // Preset to -1 so that the 0 reported after a successful open is seen to be written.
    int open_errno = -1;
    EXPECT_EQ(rg_cmn_drv_node_ioctl(kNode, 0x4004AB01u, &arg, &open_errno), result);
    EXPECT_EQ(open_errno, 0);
    EXPECT_EQ(dev->last_request, 0x4004AB01u);
    EXPECT_EQ(dev->last_arg, &arg);
  }
  // The error pointer may be left out. The result is still 7 from the loop's last round, and this
  // is the fourth call after three in the loop.
  EXPECT_EQ(rg_cmn_drv_node_ioctl(kNode, 2, nullptr), 7);
  EXPECT_EQ(dev->calls, 4);
  EXPECT_EQ(dev->last_arg, nullptr);
}

TEST_F(NodeIoctl, MissingNodeGivesMinusOneAndTheOpenError) {
  auto dev = std::make_shared<RecordingDevice>();
  platform::sim_device_io().attach(kNode, dev);
  int open_errno = 0;
  // An ioctl result is passed through as it is, so -1 alone does not tell a failed open from a
  // failed call; open_errno does, being 0 once the node was opened.
  EXPECT_EQ(rg_cmn_drv_node_ioctl(kNode, 1, nullptr, &open_errno), -1);
  EXPECT_EQ(open_errno, ENOENT);
  EXPECT_EQ(rg_cmn_drv_node_ioctl(kNode, 1, nullptr), -1);
  EXPECT_EQ(dev->calls, 0);
}

}  // namespace
