// Joins received media packets into frames for the decoder and keeps the
// decoder in step: after a gap in the frame numbers nothing is passed on
// until the next key frame.
#pragma once

#include <cstdint>
#include <vector>

#include "fec_header.h"

namespace plova {

class CRTPBuffer {
 public:
  struct Frame {
    uint32_t arrival = 0;
    uint32_t key = 0;
    const uint8_t* data = nullptr;
    int32_t length = 0;
    // A frame since the last given-up one and before the next key frame
    // delivered: it predicts from a picture the decoder never had.
    bool referenceLost = false;
  };

  static constexpr int kDefaultPacketSize = 1500;

  // 1 when ready; 0 for a negative slot count, and for 0 slots.
  int Init(int slotCount, int packetSize);
  // A frame ready for the decoder (valid until the next call), or null.
  const Frame* WriteData(const tagRtpBuf* packet);
  // The next frame already complete among the held slots, or null; the
  // receiver asks after every delivered frame.
  const Frame* NextFrame();
  int TryDecFec(int count) const;
  void ReSet();

  int HeldCount() const { return held_; }
  bool WaitingForKey() const { return waiting_; }
  bool ReferenceLost() const { return referenceLost_; }
  uint32_t LastFrameNumber() const { return lastFrameNumber_; }

 private:
  struct Slot {
    uint32_t arrival = UINT32_MAX;
    tagFecHeader header;
    int32_t length = 0;
    std::vector<uint8_t> buf;
  };

  const Frame* HandleSinglePacket();
  const Frame* HandleMultiPacket();
  bool SameFrame(const Slot& s) const;
  void InsertWorkSlot();
  void RemoveFrameSlots();  // every held slot of the oldest slot's frame
  void NoteFrameNumber(const tagFecHeader& h);
  bool IsDuplicate() const;

  std::vector<Slot> slots_;  // held slots first, oldest first
  Frame frame_;
  std::vector<uint8_t> frameBuf_;
  Slot work_;
  bool initialised_ = false;
  uint32_t lastDelivered_ = 0;
  int n_ = 0;
  int held_ = 0;
  int stale_ = 0;
  int packetSize_ = kDefaultPacketSize;
  uint32_t lastFrameNumber_ = 0;
  bool waiting_ = true;
  bool referenceLost_ = false;
};

}  // namespace plova
