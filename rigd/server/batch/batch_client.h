// The client of the batch engine (/system/bin/batch), which runs test
// sequences on its own, and its command 0x0c2f.
//
// The engine is started once through the shell, then reached on the local
// socket "batch_socket" in the reserved namespace (/dev/socket/). Both
// directions carry frames {u32 total length incl. the 8 header bytes,
// u32 message id, body}, big-endian. A listener thread reads everything the
// engine sends: reports go to every client as unsolicited responses,
// answers are handed to the one command waiting for them. The engine and
// the daemon also share the state word in /data/local/tmp/batch_state
// ("%4x" at the start of the file, read and written under an exclusive
// non-blocking flock): 0 idle, 2 asked to stop, 1 and 3 the engine's own,
// 0xFFFF when the file cannot be opened or locked.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

struct RgRequest;
struct RgResponseBuilder;

inline constexpr uint16_t kRgBatchOpcode = 0x0c2f;
inline constexpr const char* kBatchEngineProgram = "/system/bin/batch";
inline constexpr const char* kBatchSocketName = "batch_socket";
inline constexpr const char* kBatchSocketDir = "/dev/socket/";
inline constexpr const char* kBatchStateFile = "/data/local/tmp/batch_state";

inline constexpr uint32_t kBatchMsgStart = 0xA2BC1;
inline constexpr uint32_t kBatchMsgAnswer = 0xA2BC2;
inline constexpr uint32_t kBatchMsgReport = 0xA2BC3;
inline constexpr uint32_t kBatchMsgForward3 = 0xA2BC4;
inline constexpr uint32_t kBatchMsgForward4 = 0xA2BC5;
inline constexpr uint16_t kBatchReportMarker = 0x8000;

inline constexpr uint32_t kBatchFrameHeader = 8;
// A frame claiming more than this is not allocated: the stream is taken as
// broken.
inline constexpr uint32_t kBatchMaxFrame = 1u << 20;

inline constexpr uint16_t kBatchStateIdle = 0;
inline constexpr uint16_t kBatchStateStop = 2;
inline constexpr uint16_t kBatchStateUnknown = 0xFFFF;

inline constexpr int kBatchSendBusy = 0x401;

enum RgBatchSub : uint16_t {
  kBatchSubStart = 0,
  kBatchSubStop = 1,
  kBatchSubState = 2,
  kBatchSubForward3 = 3,
  kBatchSubForward4 = 4,
};

using RgBatchFrame = std::vector<uint8_t>;

int RG_BATCH_start_engine();
// 0 connected (both outputs get the one descriptor), 1 failed.
int RG_BATCH_connect(int* send_fd, int* recv_fd);
void RG_BATCH_close(int send_fd, int recv_fd);
// 0 sent, 1 no memory or short write, 0x401 engine busy.
int RG_BATCH_send_request(int fd, uint16_t p1, uint16_t p2, const uint8_t* data, uint32_t len);
int RG_BATCH_send_message(int fd, uint32_t id, const uint8_t* data, uint32_t len);
// 0 with a new frame, 1 on failure.
int RG_BATCH_read_response(int fd, std::unique_ptr<RgBatchFrame>* frame);
uint16_t RG_BATCH_get_state();
void RG_BATCH_stop();
int RG_BATCH_is_failure(const RgBatchFrame& frame);

void rg_batch_listener_thread();
void rg_batch_wait_response(RgResponseBuilder* b);
void rg_batch_forward(uint32_t id, RgRequest* req, RgResponseBuilder* b);

// Runs the command on b (the caller sends it and then calls
// rg_batch_command_done, which frees an answer still in the slot).
void rg_batch_command(RgRequest* req, RgResponseBuilder* b);

// How long a command waits for the engine's answer: below the command's
// 10-second time-out, so the answer beats dispatch's.
inline constexpr std::chrono::milliseconds kBatchAnswerBound{9000};

// Tests: shorter waits, and forgetting the engine (the connection is shut
// down and the listener ends).
struct RgBatchTiming {
  int connect_tries = 10;
  std::chrono::milliseconds connect_interval{1000};
  int busy_tries = 10;
  std::chrono::milliseconds busy_interval{100};
  std::chrono::milliseconds answer_bound = kBatchAnswerBound;
};
void rg_batch_set_timing_for_test(const RgBatchTiming& t);
void rg_batch_reset_for_test();
