#include "rtp_buffer.h"

#include <algorithm>
#include <cstring>

namespace plova {
namespace {

// Frame numbers count modulo 32, so 31 -> 0 follows on.
bool Follows(uint32_t last, uint32_t next) {
  return ((last + 1) % kFrameNumberModulo) == next;
}

// Structurally impossible headers never enter a slot.
bool WellFormed(const tagFecHeader& h) {
  switch (h.position) {
    case kPosFirst: return h.countOrIndex >= 1;
    case kPosMiddle:
    case kPosLast: return h.countOrIndex >= 1 && h.countOrIndex < static_cast<uint32_t>(kMaxPacketsPerFrame);
    default: return false;
  }
}

constexpr int kStaleLimit = 10;

// Sequence number of the frame's first packet: packet i of a frame carries
// the first one's sequence + i. Every key frame is number 0 with the key
// flag, so this is what tells two of them apart.
uint32_t FrameStart(const tagFecHeader& h) {
  const uint32_t index = h.position == kPosFirst ? 0 : h.countOrIndex;
  return (h.sequence - index) & 0xFFFFu;
}

bool SameFrame(const tagFecHeader& a, const tagFecHeader& b) {
  return a.frameNumber == b.frameNumber && a.key == b.key && FrameStart(a) == FrameStart(b);
}

}  // namespace

int CRTPBuffer::Init(int slotCount, int packetSize) {
  if (initialised_) return 1;
  if (packetSize > 0) packetSize_ = packetSize;
  if (slotCount < 0) return 0;
  n_ = slotCount;
  slots_.assign(static_cast<size_t>(n_), Slot{});
  for (Slot& s : slots_) s.buf.assign(static_cast<size_t>(packetSize_), 0);
  work_ = Slot{};
  work_.buf.assign(static_cast<size_t>(packetSize_), 0);
  initialised_ = true;
  if (n_ == 0) return 0;
  frameBuf_.clear();
  frame_ = Frame{};
  return 1;
}

void CRTPBuffer::ReSet() {
  held_ = 0;
  lastDelivered_ = 0;
  stale_ = 0;
}

int CRTPBuffer::TryDecFec(int count) const {
  if (held_ == 0) return 0;
  const tagFecHeader& h = slots_[0].header;
  return (h.position == kPosFirst && h.countOrIndex == static_cast<uint32_t>(count)) ? 1 : 0;
}

bool CRTPBuffer::SameFrame(const Slot& s) const { return plova::SameFrame(s.header, slots_[0].header); }

bool CRTPBuffer::IsDuplicate() const {
  for (int i = 0; i < held_; ++i) {
    if (slots_[static_cast<size_t>(i)].header == work_.header) return true;
  }
  return false;
}

void CRTPBuffer::InsertWorkSlot() {
  const auto heldEnd = slots_.begin() + held_;
  const auto pos = std::find_if(slots_.begin(), heldEnd,
                                [&](const Slot& s) { return s.arrival > work_.arrival; });
  // The work slot takes over the first free slot's buffer.
  std::swap(*heldEnd, work_);
  std::rotate(pos, heldEnd, heldEnd + 1);
  ++held_;
}

void CRTPBuffer::RemoveFrameSlots() {
  const tagFecHeader oldest = slots_[0].header;
  auto keep = [&](const Slot& s) { return !plova::SameFrame(s.header, oldest); };
  const auto mid = std::stable_partition(slots_.begin(), slots_.begin() + held_, keep);
  held_ = static_cast<int>(mid - slots_.begin());
}

void CRTPBuffer::NoteFrameNumber(const tagFecHeader& h) {
  if (h.key) {
    waiting_ = false;
  } else if (!waiting_ && !Follows(lastFrameNumber_, h.frameNumber)) {
    waiting_ = true;
  }
  lastFrameNumber_ = h.frameNumber;
}

const CRTPBuffer::Frame* CRTPBuffer::WriteData(const tagRtpBuf* packet) {
  if (!initialised_ || work_.buf.empty() || packet == nullptr || slots_.empty() ||
      packet->data == nullptr || packet->length < kHeaderBytes || packet->length > packetSize_) {
    return nullptr;
  }
  work_.arrival = packet->arrival;
  work_.header = DecodeHeader(packet->data);
  work_.length = packet->length - kHeaderBytes;
  if (!WellFormed(work_.header)) return nullptr;

  if (held_ >= n_) {
    ReSet();
    return nullptr;
  }
  std::memcpy(work_.buf.data(), packet->data + kHeaderBytes, static_cast<size_t>(work_.length));

  if (lastDelivered_ != 0 && work_.arrival <= lastDelivered_) {
    if (work_.arrival != lastDelivered_) ++stale_;
    if (stale_ > kStaleLimit) ReSet();
    return nullptr;
  }
  stale_ = 0;
  // A packet seen twice would be joined twice.
  if (IsDuplicate()) return nullptr;
  InsertWorkSlot();
  return NextFrame();
}

const CRTPBuffer::Frame* CRTPBuffer::NextFrame() {
  // Frames removed without delivery make way for the next oldest at once, so
  // nothing that could be delivered is left waiting for later packets.
  while (initialised_ && held_ > 0) {
    const int before = held_;
    const tagFecHeader& f = slots_[0].header;
    const Frame* frame =
        (f.position == kPosFirst && f.countOrIndex == 1) ? HandleSinglePacket() : HandleMultiPacket();
    if (frame != nullptr || held_ == before) return frame;
  }
  return nullptr;
}

const CRTPBuffer::Frame* CRTPBuffer::HandleSinglePacket() {
  const Slot& f = slots_[0];
  const bool deliver = f.header.key || (!waiting_ && Follows(lastFrameNumber_, f.header.frameNumber));
  if (!deliver) {
    waiting_ = true;
    RemoveFrameSlots();
    lastDelivered_ = frame_.arrival;
    return nullptr;
  }
  if (f.header.key) waiting_ = false;
  frameBuf_.assign(f.buf.begin(), f.buf.begin() + f.length);
  frame_.data = frameBuf_.data();
  frame_.length = f.length;
  frame_.arrival = f.arrival;
  frame_.key = f.header.key;
  if (f.header.key) referenceLost_ = false;
  frame_.referenceLost = referenceLost_;
  lastFrameNumber_ = f.header.frameNumber;
  lastDelivered_ = f.arrival;
  RemoveFrameSlots();
  return &frame_;
}

const CRTPBuffer::Frame* CRTPBuffer::HandleMultiPacket() {
  const Slot& f = slots_[0];
  // The packet count comes from the frame's first packet, else from its
  // last. With only middle packets held it is unknown: the highest index
  // + 1 stands in for it, so that such a fragment is given up like any other
  // once later frames stand behind it.
  uint32_t count = 0;
  uint32_t countFromLast = 0;
  uint32_t highest = 0;
  for (int i = 0; i < held_; ++i) {
    const Slot& s = slots_[static_cast<size_t>(i)];
    if (!SameFrame(s)) continue;
    if (s.header.position == kPosFirst) {
      count = s.header.countOrIndex;
      break;
    }
    if (s.header.position == kPosLast && countFromLast == 0) countFromLast = s.header.countOrIndex + 1;
    highest = std::max(highest, s.header.countOrIndex);
  }
  if (count == 0) count = countFromLast;
  const bool countKnown = count != 0;
  if (!countKnown) count = highest + 2;  // at least one packet after the highest middle one
  if (count > static_cast<uint32_t>(kMaxPacketsPerFrame)) return nullptr;

  // Each index 0..count-1 exactly once, each in the position its index implies.
  int byIndex[kMaxPacketsPerFrame];
  std::fill(std::begin(byIndex), std::end(byIndex), -1);
  bool broken = false;
  uint32_t members = 0;
  for (int i = 0; i < held_; ++i) {
    const Slot& s = slots_[static_cast<size_t>(i)];
    if (!SameFrame(s)) continue;
    ++members;
    const tagFecHeader& h = s.header;
    const uint32_t index = h.position == kPosFirst ? 0 : h.countOrIndex;
    const bool fits = (h.position == kPosFirst && h.countOrIndex == count) ||
                      (h.position == kPosMiddle && index + 1 < count) ||
                      (h.position == kPosLast && index + 1 == count);
    if (!fits || index >= count || byIndex[index] != -1) {
      broken = true;
      continue;
    }
    byIndex[index] = i;
  }
  const bool complete = countKnown && !broken && members == count;
  if (!complete) {
    const bool mayStillComplete = !broken && members < count;
    if (mayStillComplete && held_ < static_cast<int>(count)) return nullptr;
    if (mayStillComplete && held_ < n_ && held_ <= static_cast<int>(count) + 3) return nullptr;
    // Given up: removed without delivery, and it costs this frame only. Its
    // number counts as handled, so the frames that follow on go out (a
    // decoder that lacks their reference refuses them itself).
    const tagFecHeader h = f.header;
    NoteFrameNumber(h);
    referenceLost_ = true;
    RemoveFrameSlots();
    return nullptr;
  }

  size_t total = 0;
  for (uint32_t k = 0; k < count; ++k) total += static_cast<size_t>(slots_[static_cast<size_t>(byIndex[k])].length);
  frameBuf_.resize(total);
  size_t at = 0;
  for (uint32_t k = 0; k < count; ++k) {
    const Slot& s = slots_[static_cast<size_t>(byIndex[k])];
    std::memcpy(frameBuf_.data() + at, s.buf.data(), static_cast<size_t>(s.length));
    at += static_cast<size_t>(s.length);
  }
  frame_.data = frameBuf_.data();
  frame_.length = static_cast<int32_t>(total);
  frame_.arrival = f.arrival;
  frame_.key = f.header.key;
  if (f.header.key) referenceLost_ = false;
  frame_.referenceLost = referenceLost_;
  const tagFecHeader h = f.header;
  NoteFrameNumber(h);
  RemoveFrameSlots();
  if (frame_.length > 0) {
    lastDelivered_ = frame_.arrival;
    if (!waiting_) return &frame_;
  }
  return nullptr;
}

}  // namespace plova
