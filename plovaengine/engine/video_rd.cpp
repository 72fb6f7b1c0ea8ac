/*
 * Sorts incoming packets into control and media, answers control requests, and turns media packets
 * into decoded pictures. RcvAndDec feeds the shared CYarroRtcp with reception counts, passes media
 * to a CRTPBuffer and decodes each usable frame that comes out into picture_. The caller receives
 * a pointer into that buffer, so the next decode overwrites the picture. Init must succeed first;
 * the packet buffer is created on the first RcvAndDec call after it.
 */
#include "video_rd.h"

#include <new>

#include "fec_header.h"
#include "video_es.h"

namespace plova {
namespace {
// A smaller MTU splits a frame into more packets, so an MTU up to 1000 gets twice as many slots.
constexpr int kSmallMtu = 1000;
constexpr int kSlotsSmallMtu = 48;
constexpr int kSlotsLargeMtu = 24;
}  // namespace

int CVideoRD::Init(const PlovaCodecInfo* info, CYarroRtcp* rtcp) {
  if (info == nullptr || rtcp == nullptr || !CodecInfoUsable(*info) || factory_.makeDecoder == nullptr) {
    return -1;
  }
  UnInit();
  rtcp_ = rtcp;
  info_.reset(new (std::nothrow) PlovaCodecInfo(*info));
  if (!info_) return kNoMemory;
  mtu_ = info_->nMTUSize;
  try {
    // Four bytes per pixel: 640 x 480 needs 1,228,800 bytes.
    picture_.assign(static_cast<size_t>(info_->nWidth) * static_cast<size_t>(info_->nHeight) * 4, 0);
    decoder_ = factory_.makeDecoder(info_->nOutFmt);
  } catch (const std::bad_alloc&) {
    UnInit();
    return kNoMemory;
  }
  if (!decoder_) {
    UnInit();
    return kNoMemory;
  }
  decoder_->SetWidthAndHeight(info_->nWidth, info_->nHeight);
  if (decoder_->Open() != 1) {
    decoder_.reset();
    picture_.clear();
    return -1;
  }
  ready_ = true;
  return 1;
}

void CVideoRD::UnInit() {
  if (decoder_) decoder_->Close();
  decoder_.reset();
  info_.reset();
  picture_.clear();
  // Dropping the packet buffer lets the next Init take effect on its slot count and packet size.
  rtp_.reset();
  ready_ = false;
}

int CVideoRD::CallMethod(int, const uint8_t*, int) { return 1; }

int CVideoRD::RcvAndDec(const uint8_t* packet, int length, uint8_t** picture, int* pictureLength,
                        INetNotifier notifier) {
  if (!ready_) return kNoPicture;
  if (!rtp_) {
    rtp_ = std::make_unique<CRTPBuffer>();
    rtp_->Init(mtu_ <= kSmallMtu ? kSlotsSmallMtu : kSlotsLargeMtu, mtu_);
  }
  if (packet == nullptr || length < kHeaderBytes) return kNoPicture;
  // Arrival numbers only give an order. Control packets use them up as well, which leaves harmless
  // gaps for the packet buffer.
  const tagRtpBuf buf{arrival_++, 0, packet, length};
  tagFecHeader header;
  DecFecHeader(&buf, &header);

  if (header.type == kTypeControl) {
    // Only a request yields 1 and gets a reply; answering replies as well would bounce packets
    // back and forth.
    if (rtcp_->ParseRtcpPkg(packet, static_cast<uint32_t>(length)) == 1) {
      uint8_t reply[kRtcpBytes];
      uint32_t len = 0;
      rtcp_->MakeRtcpPkg(kRtcpReply, 0, reply, &len);
      notifier.DataNotify(reply, static_cast<int>(len));
    }
    return 1;
  }
  if (header.type == kTypeRefused) return kNoPicture;

  rtcp_->CountReceivedPacket();
  rtcp_->SetLastRecvPkgSeq(header.sequence);
  const CRTPBuffer::Frame* frame = rtp_->WriteData(&buf);
  if (frame == nullptr) return kNoPicture;
  // Every frame that is ready is decoded (later ones refer to earlier ones);
  // the newest picture is handed out.
  // A frame that predicts from a given-up one is not decoded: a decoder that
  // cannot tell would show it against an older picture.
  bool decoded = false, tried = false;
  // NextFrame reuses the memory behind the previous frame, so each one is decoded before the next
  // is asked for. The result reflects the last frame tried.
  for (; frame != nullptr; frame = rtp_->NextFrame()) {
    if (frame->referenceLost) continue;
    tried = true;
    decoded = decoder_->DecodeFrame(frame->length, frame->data, picture_.data()) == 1;
  }
  if (!tried) return kNoPicture;
  if (!decoded) return 0;
  if (picture != nullptr) *picture = picture_.data();
  if (pictureLength != nullptr) *pictureLength = PictureBytes();
  return 1;
}

}  // namespace plova
