// How every driver operation reports its outcome, and how a handler turns
// that outcome into a response code.
//
// An operation is named RG_CMN_DRV_<AREA>_<operation>, returns an int error
// and writes its status through its last argument, which the caller presets
// to the failure value the module names. err 0 with status 0 is success.
#pragma once

#include <cstdint>

#include "common/rg_codes.h"

// Error values shared by every module.
inline constexpr int kRgDrvOk = 0;
inline constexpr int kRgDrvErrNotSupported = 3;
// Some modules also use 4 for "not connected" or "not supported".
inline constexpr int kRgDrvErrNotConnected = 4;

// The outcome of one driver call, for handlers that keep it as a value.
struct RgDriverStatus {
  int err = 0;
  uint32_t status = 0;
  constexpr bool ok() const { return err == 0 && status == 0; }
};

// The code a handler answers with: 6 on success, 0x87 for any other pair.
// Handlers that tell bad arguments apart (their command says so) pass
// `params_distinguished`, and then status 1 or 2 is 0x85.
constexpr uint8_t rg_drv_response_code(int err, uint32_t status, bool params_distinguished) {
  if (err == 0 && status == 0) return kRgCodeSuccess;
  if (params_distinguished && (status == 1 || status == 2)) return kRgCodeInvalidParameter;
  return kRgCodeDriverFailure;
}

// The body of every operation the platform does not provide. It writes no
// status: the caller's preset stays.
int RG_CMN_DRV_not_supported();
