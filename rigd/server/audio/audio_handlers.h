// Command 0x0079: one audio activity at a time (tones, a media file, a
// loopback) started and stopped through the audio driver, and 20 ms of
// microphone input sampled on request. Suspend mode only.
#pragma once

#include <cstdint>

#include "server/rg_handlers.h"  // RG_AUDIO_handler_main

struct RgResponseBuilder;
struct RgAudioOutputSettings;
struct RgAudioInputSettings;

// The activity running.
inline constexpr int kRgAudioNone = 0;
inline constexpr int kRgAudioTones = 1;
inline constexpr int kRgAudioMedia = 2;
inline constexpr int kRgAudioDspLoopback = 3;
inline constexpr int kRgAudioIcLoopback = 4;
inline constexpr int kRgAudioApLoopback = 5;

// The handler's body on a builder the caller sends.
void rg_audio(RgRequest* req, RgResponseBuilder* b);

int rg_audio_state();
void rg_audio_set_state_for_test(int state);

// The parsers: 1 when the fields were read and valid, else 0 with the
// error set on b (0x80 for missing bytes, 0x85 for a bad value).
int rg_audio_check_idle(RgResponseBuilder* b);
int rg_audio_parse_output(RgRequest* req, RgResponseBuilder* b, RgAudioOutputSettings* out);
int rg_audio_parse_input_path(RgRequest* req, RgResponseBuilder* b, RgAudioInputSettings* in);
int rg_audio_parse_input_balance(RgRequest* req, RgResponseBuilder* b, RgAudioInputSettings* in);
