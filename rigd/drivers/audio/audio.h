// Audio tests on the application processor: the microphone looped back to
// an output, a WAV file played in a loop to an output, and 20 ms of
// microphone input sampled into a buffer. Loopback and playback run on
// threads of their own until their stop operation (which joins them);
// sampling runs on the caller's thread.
//
// Operations return an int err and write an int status; failure details go
// to the module's pending text (RG_CMN_DRV_AUDIO_get_error_string). Tones,
// DSP loopback and audio-IC loopback have no implementation here.
#pragma once

#include <cstdint>

// Device nodes.
inline constexpr const char* kRgAudioCtl = "/dev/audio_ctl";
inline constexpr const char* kRgAudioInCtl = "/dev/audio1_in_ctl";
inline constexpr const char* kRgAudioIn = "/dev/audio1_in";
inline constexpr const char* kRgAudioOut = "/dev/audio0_out";
inline constexpr const char* kRgAudioOutCtl = "/dev/audio0_out_ctl";
inline constexpr const char* kRgAudioBtOut = "/dev/audio1_out";
inline constexpr const char* kRgAudioBtOutCtl = "/dev/audio1_out_ctl";
inline constexpr const char* kRgAudioSpdifOut = "/dev/spdif_out";
inline constexpr const char* kRgAudioSpdifOutCtl = "/dev/spdif_out_ctl";
inline constexpr const char* kRgAudioSelectCtl = "/dev/audio1_ctl";

// Requests as issued. On the codec control:
inline constexpr unsigned long kRgAudioSetOutputDevice = 0x40046300ul;  // RgAudioDeviceArg
inline constexpr unsigned long kRgAudioSetOutputVolume = 0x40046301ul;  // u32 0..15
inline constexpr unsigned long kRgAudioSetInputDevice = 0x40046304ul;   // RgAudioDeviceArg
inline constexpr unsigned long kRgAudioSetInputGain = 0x40046306ul;     // u32
inline constexpr unsigned long kRgAudioSetOutputRate = 0x40046309ul;    // u32
inline constexpr unsigned long kRgAudioSetInputRate = 0x4004630bul;     // u32
inline constexpr unsigned long kRgAudioBtBypass = 0x4004630cul;         // u32 1 on, 0 off
// On the input stream control:
inline constexpr unsigned long kRgAudioStartSampling = 0x7400ul;      // no argument
inline constexpr unsigned long kRgAudioStopSampling = 0x7401ul;       // no argument
inline constexpr unsigned long kRgAudioSetInputConfig = 0x40047402ul;  // RgAudioInputConfig
inline constexpr unsigned long kRgAudioGetInputConfig = 0x80047403ul;  // RgAudioInputConfig
// On an output control or the sampling path's control:
inline constexpr unsigned long kRgAudioGetBitFormat = 0x8004740cul;  // u32
inline constexpr unsigned long kRgAudioSetBitFormat = 0x4004740bul;  // u32

inline constexpr uint32_t kRgAudioBitFormatDefault = 0;
inline constexpr uint32_t kRgAudioBitFormatDsp = 1;
inline constexpr uint32_t kRgAudioRate = 44100;
inline constexpr uint32_t kRgAudioRateLow = 8000;
inline constexpr uint32_t kRgAudioLoopbackGain = 8;
inline constexpr uint32_t kRgAudioSampleGain = 19;

// Output paths with their own nodes.
inline constexpr uint32_t kRgAudioPathBluetooth = 7;
inline constexpr uint32_t kRgAudioPathSpdif = 9;
// The sampling input path that reads the Bluetooth side.
inline constexpr uint32_t kRgAudioInputBluetooth = 4;

// 20 ms of 16-bit samples per segment.
inline constexpr uint32_t kRgAudioSegmentBytes44k = 1764;
inline constexpr uint32_t kRgAudioSegmentBytes8k = 320;

struct RgAudioDeviceArg {
  uint32_t device;
  uint32_t on;
};

struct RgAudioInputConfig {
  uint32_t rate;
  uint32_t stereo;
};

struct RgAudioOutputSettings {
  uint32_t path;
  uint8_t mute_left;   // 0/1
  uint8_t mute_right;  // 0/1
  uint8_t volume;      // percent
};

struct RgAudioInputSettings {
  uint32_t path;
  uint8_t mute_left;
  uint8_t mute_right;
};

struct RgAudioTone {
  uint16_t frequency;
  uint16_t level;
};

// The codec's volume step for a percentage.
constexpr uint32_t rg_audio_device_volume(uint32_t percent) { return percent * 15 / 100; }
// Paths 3 and 4 are the codec's device 1, everything else device 0.
constexpr uint32_t rg_audio_output_device(uint32_t path) { return path == 3 || path == 4 ? 1 : 0; }
// The media operation takes the mute bits and volume packed in one word.
constexpr uint32_t rg_audio_pack_output(uint8_t mute_left, uint8_t mute_right, uint8_t volume) {
  return (static_cast<uint32_t>(mute_left) << 16) | (static_cast<uint32_t>(mute_right) << 8) | volume;
}

int RG_CMN_DRV_AUDIO_play_tones(const RgAudioOutputSettings* out, const RgAudioTone* tones, uint32_t count);
int RG_CMN_DRV_AUDIO_stop_tones();
int RG_CMN_DRV_AUDIO_start_dsp_loopback(const RgAudioOutputSettings* out, const RgAudioInputSettings* in,
                                        uint32_t type, int* status);
int RG_CMN_DRV_AUDIO_start_ic_loopback(const RgAudioOutputSettings* out);
// err 0 with status 0 once the thread runs; status 1 when it could not start.
int RG_CMN_DRV_AUDIO_start_ap_loopback(const RgAudioOutputSettings* out, const RgAudioInputSettings* in,
                                       uint32_t type, int* status);
int RG_CMN_DRV_AUDIO_stop_ap_loopback(int* status);
// name: UCS-2 in host order, terminated. Status 3 when the file is missing.
int RG_CMN_DRV_AUDIO_play_media_file(uint32_t path, uint32_t packed, const uint16_t* name, int* status);
int RG_CMN_DRV_AUDIO_stop_media_file(int* status);
// rate 0: 8 kHz, 1: 44.1 kHz; processor 0 or 1. buffer holds segments x the
// segment size and is filled as far as the device delivered.
int RG_CMN_DRV_AUDIO_sample(const RgAudioInputSettings* in, uint32_t segments, uint32_t rate, uint32_t processor,
                            uint8_t* buffer, int* status);

// Internal steps, public for tests.
void rg_cmn_drv_audio_set_loopback_run(uint8_t run);
void rg_cmn_drv_audio_set_play_run(uint8_t run);
uint8_t rg_cmn_drv_audio_loopback_running();
uint8_t rg_cmn_drv_audio_play_running();
int rg_cmn_drv_audio_sample_input(const RgAudioInputSettings* in, uint32_t segments, uint32_t rate,
                                  uint8_t* buffer, int* status);
// Where a played file's audio data begin within its bytes: 4 bytes into the
// first "data" tag of the first 100 bytes, else byte 40.
uint32_t rg_cmn_drv_audio_data_offset(const uint8_t* file, uint32_t size);
