// A device root with the simulated power chip on its node and the phone
// calls recorded, for the clock tests of the driver and of the command; the
// simulated nodes are detached at the end.
#pragma once

#include <memory>

#include "device/device_io.h"
#include "drivers/system/pwric_node.h"
#include "drivers/tests/phone_journal.h"
#include "pds_partition.h"
#include "sim_pwric.h"

namespace rigd_test {

class PwricRig {
 public:
  PwricRig() : pwric_(attach_node<SimPwric>(root_.path(), kRgPwricDevice)) {}
  ~PwricRig() { platform::sim_device_io().detach_all(); }
  PwricRig(const PwricRig&) = delete;
  PwricRig& operator=(const PwricRig&) = delete;

 protected:
  DeviceRoot root_;
  std::shared_ptr<SimPwric> pwric_;
  PhoneJournal journal_;
};

}  // namespace rigd_test
