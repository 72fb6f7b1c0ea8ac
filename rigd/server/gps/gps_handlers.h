// The GPS command (0x0c17): one of 19 sub-commands over the GPS service's
// test interface (drivers/gps/gps.h), answered with the GPS status.
#pragma once

#include <cstdint>

struct RgRequest;
struct RgResponseBuilder;

inline constexpr uint16_t kRgGpsOpcode = 0x0c17;

// Sub-commands.
enum RgGpsSub : uint8_t {
  kGpsSubPowerControl = 0,
  kGpsSubGeolocation = 1,
  kGpsSubLogging = 2,
  kGpsSubEnterTestMode = 5,
  kGpsSubExitTestMode = 6,
  kGpsSubCnoStart = 7,
  kGpsSubCnoRetrieve = 8,
  kGpsSubCnoStop = 9,
  kGpsSubReset = 10,
  kGpsSubAssistData = 11,
  kGpsSubStartTracking = 12,
  kGpsSubStopTracking = 13,
  kGpsSubTcxoRead = 14,
  kGpsSubTcxoStore = 15,
  kGpsSubColdStart = 16,
  kGpsSubDataPipe = 17,
  kGpsSubPoll = 18,
  kGpsSubCount = 19,
};

inline constexpr uint32_t kGpsFixWireSize = 25;
inline constexpr uint32_t kGpsCnoReportSize = 78;

// The 32-byte fix record of the driver (little-endian fields) as the 25
// big-endian bytes of the wire.
void rg_gps_put_fix_record(RgResponseBuilder* b, const uint8_t* record);

// Runs the command on b. The reset sub-command sends its first answer
// itself and leaves the second, unsolicited one on b; the caller sends b.
void rg_gps_command(RgRequest* req, RgResponseBuilder* b);
