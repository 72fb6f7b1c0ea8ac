// The WLAN chip's manufacturing-test interface: the chip driver's private
// command channel on "eth0", named-variable encoding, the chip's error
// texts and the test operations (wlm...).
//
// Diagnostics go to standard output, not to the log. The state here (the
// handle, the band, the shared variable buffer, the error-text buffer) is
// process-wide and unlocked: one command thread uses it at a time.
#pragma once

#include <net/if.h>

#include <cstddef>
#include <cstdint>

inline constexpr const char* kWlmInterface = "eth0";

// Driver command numbers.
inline constexpr uint32_t kWlcUp = 2;
inline constexpr uint32_t kWlcDown = 3;
inline constexpr uint32_t kWlcSetChannel = 30;
inline constexpr uint32_t kWlcSetPreamble = 36;
inline constexpr uint32_t kWlcScan = 50;
inline constexpr uint32_t kWlcScanResults = 51;
inline constexpr uint32_t kWlcEvmTest = 60;
inline constexpr uint32_t kWlcGetElp = 85;
inline constexpr uint32_t kWlcCarrierTone = 92;
inline constexpr uint32_t kWlcSetBand = 142;
inline constexpr uint32_t kWlcPrepareTest = 163;
inline constexpr uint32_t kWlcGetVar = 262;
inline constexpr uint32_t kWlcSetVar = 263;

inline constexpr size_t kWlmSharedBufferSize = 8192;
inline constexpr uint32_t kWlmSmallLength = 1536;
inline constexpr size_t kWlmVarBufferSize = 256;
inline constexpr size_t kWlmScanParamsSize = 128;
inline constexpr size_t kWlmPacketEngineSize = 32;
inline constexpr uint16_t kWlmCountersVersion = 5;

// Bands: none yet, 5 GHz, 2.4 GHz.
inline constexpr uint32_t kWlmBandNone = 0;
inline constexpr uint32_t kWlmBandA = 1;
inline constexpr uint32_t kWlmBandB = 2;

// Error codes of the variable calls.
inline constexpr int kWlmErrBufferShort = -14;

extern struct ifreq wlm_handle;
extern uint32_t wlm_band;

// Transport and variable access.
int wlmOpenInterface();
int wlu_local_ioctl(void* handle, uint32_t cmd, void* buf, uint32_t len, uint8_t set);
int wlmDriverSet(void* handle, uint32_t cmd, void* buf, uint32_t len);
int wlmDriverGet(void* handle, uint32_t cmd, void* buf, uint32_t len);
int wlu_set(void* handle, uint32_t cmd, void* buf, uint32_t len);
int wlu_query(void* handle, uint32_t cmd, void* buf, uint32_t len);
uint32_t wlmGetLengthLimit(uint32_t cmd, const void* buf, uint32_t len);
uint32_t wlmPackVariable(const char* name, const void* value, uint32_t value_len, void* buf,
                         uint32_t buf_len, int* error);
int wlu_query_var_buf(void* handle, const char* name, const void* value, uint32_t value_len,
                      void* buf, uint32_t buf_len);
int wlu_query_var(void* handle, const char* name, void* out, uint32_t len);
int wlu_query_var_int(void* handle, const char* name, int32_t* out);
int wlu_query_var_shared(void* handle, const char* name, const void* params, uint32_t params_len,
                         void** result);
int wlu_set_var_buf(void* handle, const char* name, const void* value, uint32_t len, void* buf,
                    uint32_t buf_len);
int wlu_set_var(void* handle, const char* name, const void* value, uint32_t len);
int wlu_set_var_int(void* handle, const char* name, int32_t value);
int wlu_set_var_shared(void* handle, const char* name, const void* value, uint32_t len);
int wlmParseMacAddress(const char* text, uint8_t out[6]);
const char* wlmErrorString(int code);

// Test operations: 1 on success, 0 on failure.
int wlmELPGet(uint32_t* out);
int wlmEnableAdapterUp(int up);
int wlmMinPowerConsumption(int on);
int wlmBandSet(uint32_t band);
int wlmChannelSet(uint32_t channel);
int wlmPreambleSet(int32_t value);
int wlmRateSet(uint32_t rate);
int wlmMcsRateSet(uint32_t mcs, uint32_t stf);
int wlmMimoPreambleSet(int32_t value);
int wlmShortGuard(int32_t value);
int wlmTxPowerSet(int32_t power);
int wlmEnableEVMTest(int enable, uint32_t rate, uint32_t channel);
int wlmEnableCarrierTone(int enable, uint32_t ignored, uint32_t channel);
int wlmTxPacketStart(uint32_t gap, uint32_t frames, uint32_t length, const char* destination,
                     int option1, int option2);
int wlmTxPacketStop();
int wlmRxPacketStart(const char* source, int option1, int option2, uint32_t fourth, uint32_t fifth);
int wlmRxPacketStop();
// out = {A, B, C}: engine receive frames, other receive frames, CRC errors.
int wlmGetPacketEngineCounter(uint32_t out[3]);
int wlmRssiGet(int32_t* out);
int wlmScan(const uint8_t address[6], int32_t bss_type, int32_t scan_type,
            const uint8_t* channel_list, uint32_t channel_count, int32_t active_time,
            int32_t passive_time);
