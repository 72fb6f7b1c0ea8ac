// The Bluetooth test driver: the unit's device address in the persistent
// data partition, and the controller driven for factory tests through the
// platform's Bluetooth tools run as shell commands ("bttest", hcitool,
// l2ping).
//
// The module keeps no pending text; it reports through its results and
// the log.
#pragma once

#include <cstdint>
#include <cstdio>

inline constexpr const char* kBtMacFile = "/pds/bt/bt_bdaddr";
inline constexpr const char* kBtShell = "/system/bin/sh";
inline constexpr const char* kBtHcitool = "/system/xbin/hcitool";
inline constexpr uint32_t kBtHciReplySize = 300;

int RG_CMN_DRV_BT_write_mac(const uint8_t mac[6], uint32_t* status);
int RG_CMN_DRV_BT_read_mac(uint8_t mac[6], uint32_t* status);
int RG_CMN_DRV_BT_send_HCI_cmd(const uint8_t* packet, uint32_t len, uint8_t* out, uint32_t* out_len,
                               uint32_t* status);
int RG_CMN_DRV_BT_set_test_mode(uint32_t mode, uint32_t* status);
int RG_CMN_DRV_BT_start_firmware(uint32_t flag, uint32_t* status);
int RG_CMN_DRV_BT_terminate_bt(uint32_t* status);
int RG_CMN_DRV_BT_l2cap_echo_request(const uint8_t address[6], const uint8_t extra[3],
                                     uint32_t* status);
int RG_CMN_DRV_BT_device_pairing(const uint8_t address[6], const char chars[4], uint32_t* status);

// Command runners. The shell is the phone's (kBtShell through the device
// root in the host build, where only a stand-in there ever runs).
// run_shell: the command's exit code, -1 when it ended by a signal or did
// not start.
int rg_cmn_drv_bt_run_shell(const char* command);
// Like popen/pclose: "r" reads the command's output, "w" feeds its input.
FILE* rg_cmn_drv_bt_pipe_open(const char* command, const char* mode);
// The command's exit code; -1 for a stream not opened here.
int rg_cmn_drv_bt_pipe_close(FILE* stream);
// Runs the command through a read pipe, leaves its last output line in
// buf and returns its exit code (127 when it could not be started).
int rg_cmn_drv_bt_run_command(const char* command, char* buf, int size);

// 0 when the controller came up ("bttest enable" answered "= 0").
int rg_cmn_drv_bt_enable();
// Enable, then the device-under-test HCI sequence; 0 when in test mode.
int rg_cmn_drv_bt_enter_dut_mode(uint32_t* status, bool log_start);
