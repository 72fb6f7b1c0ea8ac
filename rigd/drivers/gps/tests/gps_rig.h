// A private device root with the GPS client reset around a test, and the
// simulated GPS service on the phone's socket path once a test asks for it.
#pragma once

#include <chrono>
#include <memory>

#include "drivers/gps/gps.h"
#include "gps_service_sim.h"
#include "pds_partition.h"

namespace rigd_test {

class GpsServiceRig {
 protected:
  GpsServiceRig() {
    rg_cmn_drv_gps_reset_for_test();
    rg_cmn_drv_gps_set_reply_bound_for_test(std::chrono::milliseconds(400));
  }
  ~GpsServiceRig() {
    sim_.reset();
    rg_cmn_drv_gps_reset_for_test();
  }
  GpsServiceRig(const GpsServiceRig&) = delete;
  GpsServiceRig& operator=(const GpsServiceRig&) = delete;

  // The service, started on first use.
  GpsServiceSim& service() {
    if (!sim_) sim_ = std::make_unique<GpsServiceSim>(root_.host(kGpsSocketPath));
    return *sim_;
  }
  void stop_service() { sim_.reset(); }

  DeviceRoot root_;

 private:
  std::unique_ptr<GpsServiceSim> sim_;
};

}  // namespace rigd_test
