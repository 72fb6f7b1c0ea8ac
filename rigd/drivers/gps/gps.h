// The client of the GPS service's test interface on the local stream
// socket /dev/socket/gps_rigd.
//
// One connection for the process, opened on demand and reopened after the
// peer closes it or a send fails. Requests are {id, payload length,
// payload}: most are a fixed 257-byte frame (a 255-byte payload area, spare
// bytes zero), the short control messages are just {id, 0}. A reply is
// {id, data length, data} and is accepted when one receive returns exactly
// the expected data length + 2 bytes with the request's id. Values inside
// payloads and replies are little-endian, except the geolocation request's
// 16-bit parameter, which goes high byte first.
//
// The first exchange of the process is the connect handshake (message 27);
// once acknowledged it is never repeated. Every operation but the
// transport and the handshake runs the handshake first and returns err 4
// ("not connected") while it has not been acknowledged.
//
// Operations return err (0 done, 4 not connected, 3 parameter not
// supported, 1 and 2 from the data pipe only) and write a status: 0
// success, 1 failure (preset; the geolocation request presets 12). Only
// the geolocation poll leaves a pending text (RG_CMN_DRV_GPS_get_error_string).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

inline constexpr const char* kGpsSocketPath = "/dev/socket/gps_rigd";

// Message ids.
inline constexpr uint8_t kGpsMsgPowerControl = 9;
inline constexpr uint8_t kGpsMsgGeolocation = 10;
inline constexpr uint8_t kGpsMsgSetLogging = 11;
inline constexpr uint8_t kGpsMsgEnterTestMode = 12;
inline constexpr uint8_t kGpsMsgExitTestMode = 13;
inline constexpr uint8_t kGpsMsgTrackCnoStart = 16;
inline constexpr uint8_t kGpsMsgCnoRetrieve = 17;
inline constexpr uint8_t kGpsMsgTrackCnoStop = 18;
inline constexpr uint8_t kGpsMsgReset = 19;
inline constexpr uint8_t kGpsMsgSetAssistData = 20;
inline constexpr uint8_t kGpsMsgStartTracking = 21;
inline constexpr uint8_t kGpsMsgStopTracking = 22;
inline constexpr uint8_t kGpsMsgTcxoRead = 23;
inline constexpr uint8_t kGpsMsgTcxoStore = 24;
inline constexpr uint8_t kGpsMsgColdStart = 25;
inline constexpr uint8_t kGpsMsgDataPipe = 26;
inline constexpr uint8_t kGpsMsgConnect = 27;
inline constexpr uint8_t kGpsMsgPollGeolocation = 28;

// Frame sizes.
inline constexpr size_t kGpsFrameSize = 257;
inline constexpr size_t kGpsPayloadArea = 255;
inline constexpr size_t kGpsShortFrameSize = 2;
inline constexpr size_t kGpsRecvBufferSize = 260;

// Statuses.
inline constexpr uint32_t kGpsStatusOk = 0;
inline constexpr uint32_t kGpsStatusFailed = 1;
inline constexpr uint32_t kGpsStatusGeolocationPreset = 12;

// Errors.
inline constexpr int kGpsErrLength = 1;
inline constexpr int kGpsErrNoMemory = 2;
inline constexpr int kGpsErrNotSupported = 3;
inline constexpr int kGpsErrNotConnected = 4;

// Record sizes.
inline constexpr size_t kGpsFixRecordSize = 32;
inline constexpr size_t kGpsPollRecordSize = 36;  // u32 result, fix record
inline constexpr size_t kGpsCnoBlockSize = 152;
inline constexpr size_t kGpsCnoChannels = 12;
inline constexpr size_t kGpsCnoChannelSize = 12;
inline constexpr size_t kGpsCnoChannelsOffset = 8;
inline constexpr size_t kGpsAssistSize = 80;
inline constexpr uint8_t kGpsAssistTypes = 6;  // 0 to 5
inline constexpr uint32_t kGpsPipeMax = 254;
inline constexpr uint8_t kGpsPollMax = 30;
// The poll reply's 255 data bytes hold the three header bytes and at most
// this many whole records.
inline constexpr size_t kGpsPollRecordsInReply = (kGpsPayloadArea - 3) / kGpsPollRecordSize;

// Bytes of the assist structure sent for each type.
inline constexpr size_t kGpsAssistSentSize[kGpsAssistTypes] = {12, 24, 80, 8, 36, 24};

// One poll record as the reply carries it.
struct RgGpsPollRecord {
  uint8_t bytes[kGpsPollRecordSize];
};

// The transport: sends the request, receives a reply of reply_len data
// bytes with the request's id and copies the data out. 0 or -1.
int rg_cmn_drv_gps_transact(const uint8_t* request, int request_len, uint8_t* reply,
                            int reply_len);
// The handshake; returns the connected flag.
int rg_cmn_drv_gps_connect();
// One short control message: 0 acknowledged, 1 failed, 2 not connected.
int rg_cmn_drv_gps_send_generic(uint8_t id);

int RG_CMN_DRV_GPS_stop_tracking(uint32_t* status);
int RG_CMN_DRV_GPS_reset(uint32_t* status);
int RG_CMN_DRV_GPS_track_cno_stop(uint32_t* status);
int RG_CMN_DRV_GPS_exit_test_mode(uint32_t* status);
int RG_CMN_DRV_GPS_enter_test_mode(uint32_t* status);

int RG_CMN_DRV_GPS_power_control(uint8_t mode, uint32_t* status);
int RG_CMN_DRV_GPS_cold_start(uint8_t method, uint32_t* status);
int RG_CMN_DRV_GPS_track_cno_start(uint8_t mode, uint8_t frequency, uint8_t svid,
                                   uint32_t* status);
int RG_CMN_DRV_GPS_set_logging(uint8_t mode, uint32_t value, uint32_t* status);
int RG_CMN_DRV_GPS_tcxo_store(uint16_t value, uint32_t* status);
int RG_CMN_DRV_GPS_start_tracking(uint32_t mode, uint32_t accuracy, uint32_t parameter,
                                  uint32_t priority, uint32_t* status);
// The structure is passed by value; its first kGpsAssistSentSize[type]
// bytes are sent.
struct RgGpsAssistData {
  uint8_t bytes[kGpsAssistSize];
};
int RG_CMN_DRV_GPS_set_assist_data(uint8_t type, RgGpsAssistData assist, uint32_t* status);
int RG_CMN_DRV_GPS_tcxo_read(uint16_t* value, uint32_t* status);
int RG_CMN_DRV_GPS_cno_retrieve(uint8_t block[kGpsCnoBlockSize], uint32_t* status);
// Hands out a buffer of *response_length bytes (none for 0) that the caller
// frees with rg_free_buffer.
int RG_CMN_DRV_GPS_data_pipe(uint32_t n, const uint8_t* data, uint32_t* response_length,
                             uint8_t** response, uint8_t* status);
void rg_free_buffer(uint8_t* buffer);
int RG_CMN_DRV_GPS_geolocation(uint8_t type, uint8_t parameter1, uint8_t parameter2,
                               uint16_t parameter3, uint8_t fix[kGpsFixRecordSize],
                               uint32_t* status);
// records holds kGpsPollMax entries.
int RG_CMN_DRV_GPS_geolocation_poll(uint8_t wanted, uint8_t* count, uint8_t* remaining,
                                    RgGpsPollRecord* records, uint32_t* status);

// How long one whole operation may take: the handshake, the wait behind
// another command's exchange and its own reply together (below the GPS
// command's 10-second time-out). A reply not in by then gives the
// connection up. Also how many failing receives an exchange tolerates.
inline constexpr std::chrono::milliseconds kGpsReplyBound{8000};
inline constexpr int kGpsRecvErrorRetries = 3;

// Tests: forget the connection and the handshake, and shorten the bound.
void rg_cmn_drv_gps_reset_for_test();
void rg_cmn_drv_gps_set_reply_bound_for_test(std::chrono::milliseconds bound);
