// The WLAN test driver: loads the chip's kernel module with production or
// manufacturing firmware, reads and writes the unit's WLAN MAC address,
// scans, and runs the factory's transmit and receive tests through the
// chip's test interface (wlm.h).
//
// Every operation writes status 0 (success) or 1 (failure) through its last
// argument and returns an error (1 when a required pointer is missing). The
// module keeps no pending text: failures go to the log only.
#pragma once

#include <cstdint>

inline constexpr const char* kWlanMacFile = "/pds/wifi/wlan_mac.bin";
inline constexpr const char* kWlanLoadProperty = "rigd.load_wlan";
inline constexpr const char* kWlanStatusProperty = "rigd.wlan_status";
inline constexpr const char* kWlanProdInsmod =
    "insmod /system/lib/modules/wlchip.ko \"firmware_path=/vendor/firmware/fw_wlchip.bin "
    "nvram_path=/system/etc/wifi/wlchip.cal\"";
inline constexpr const char* kWlanMfgInsmod =
    "insmod /system/lib/modules/wlchip.ko \"firmware_path=/system/etc/firmware/fw_wlchip_MFG.bin "
    "nvram_path=/system/etc/wifi/wlchip.cal\"";
// The address the receive and transmit tests name.
inline constexpr const char* kWlanTestPeer = "00:11:22:33:44:55";

inline constexpr uint32_t kWlanScanEntries = 32;
inline constexpr uint32_t kWlanScanBufferSize = 8192;
inline constexpr uint32_t kWlanMaxSsid = 32;

struct RgWlanTxAttributes {
  uint32_t running = 0;
  uint8_t channel = 6;
  uint32_t power = 0;
  uint8_t duty_cycle = 50;
  uint32_t data_rate = 3;
  uint32_t extra = 0;
  uint32_t preamble = 254;
  uint32_t mode = 0;
};

struct RgWlanRxState {
  uint8_t engine = 0;
  uint32_t base_count = 0;
  uint32_t base_crc = 0;
};

struct RgWlanScanEntry {
  uint8_t bssid[6];
  uint32_t kind;  // 1 independent, 2 otherwise
  uint8_t channel;
  int32_t rssi;
  uint8_t ssid_len;
  uint8_t ssid[kWlanMaxSsid];
};

int RG_CMN_DRV_WLAN_send_raw_command(const uint8_t* data, uint32_t len, uint8_t* out,
                                     uint32_t* out_len, uint32_t* status);
int RG_CMN_DRV_WLAN_calibrate(uint8_t channel, uint16_t a, uint16_t b, uint32_t* status);
int RG_CMN_DRV_WLAN_download_firmware(uint16_t type, uint32_t unused1, uint32_t unused2,
                                      uint32_t* status);
int RG_CMN_DRV_WLAN_power_enable(const void* unused, uint32_t* status);
int RG_CMN_DRV_WLAN_reset_ic(uint16_t mode, uint32_t* status);
int RG_CMN_DRV_WLAN_read_mac_address(uint8_t mac[6], uint32_t* status);
int RG_CMN_DRV_WLAN_write_mac_address(const uint8_t mac[6], uint32_t* status);
int RG_CMN_DRV_WLAN_scan(const uint8_t address[6], uint32_t bss_type, uint32_t delay_us,
                         uint32_t active_time, uint32_t passive_time, const uint8_t channels[14],
                         uint32_t channel_count, RgWlanScanEntry* entries, uint32_t* count,
                         uint32_t* status);
int RG_CMN_DRV_WLAN_start_rssi(uint8_t channel, uint32_t* status);
int RG_CMN_DRV_WLAN_query_rssi(uint32_t out[4], uint32_t* status);
int RG_CMN_DRV_WLAN_start_rcv_packets(uint8_t channel, int32_t data_rate, uint32_t* status);
int RG_CMN_DRV_WLAN_query_rcv_packets(uint32_t* frames, uint32_t* crc_errors, uint32_t* status);
int RG_CMN_DRV_WLAN_set_tx_attributes(uint32_t waveform, uint8_t channel, uint32_t power,
                                      uint8_t duty_cycle, uint32_t data_rate, uint32_t extra,
                                      uint32_t preamble, uint32_t mode, uint32_t* status);
int RG_CMN_DRV_WLAN_get_tx_attributes(uint32_t* running, uint8_t* channel, uint32_t* power,
                                      uint32_t* data_rate, uint32_t* preamble, uint32_t* mode,
                                      uint32_t* status);

// One get-direction chip command on "eth0"; -1 on failure.
int bcm_ioctl(uint32_t cmd, void* buf, uint32_t len);
// Sets the chip's rate and preamble for a data-rate code; 0 or -1.
int bcm_util_set_rate(uint32_t data_rate, uint32_t preamble);

// The chip's rate value and the bit rate in Mbit/s of a data-rate code;
// -1 for a code without one.
int rg_cmn_drv_wlan_translate_rate(uint32_t code, uint32_t* chip_rate, double* mbps);
// The gap between test frames in microseconds, and the frame length.
void rg_cmn_drv_wlan_packet_gap(uint8_t duty_cycle, uint32_t data_rate, uint32_t preamble,
                                uint32_t* gap_us, uint32_t* frame_len);

// Back to the start-up state (tests).
void rg_cmn_drv_wlan_reset_state();

// The pauses the module takes (microseconds); tests replace them to run
// fast. nullptr restores usleep.
using RgWlanSleep = void (*)(uint32_t us);
void rg_cmn_drv_wlan_set_sleep(RgWlanSleep sleep);
