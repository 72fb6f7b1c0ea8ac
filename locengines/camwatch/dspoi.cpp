/*
 * Keeps a bounded list of camera and speed limit points in memory, mirrors it in an encoded file,
 * and picks the point to announce for a position, heading and speed. DSP_Init must come first,
 * since the record functions fail while the array is not allocated. Storing and deleting change
 * memory and write the file when asked to. The announcement search applies a radius test and then
 * a direction test, and remembers its progress in each record's ucFlag, so its result depends on
 * earlier calls. All state sits in one static store.
 */
#include "locengines/camwatch/dspoi.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "locengines/camwatch/safedata.h"
#include "locengines/common/file.h"
#include "locengines/common/geo.h"
#include "locengines/common/le.h"
#include "locengines/common/scrambler.h"

namespace camwatch {
namespace {

constexpr size_t kMaxPath = 254;  // without the separator we may add
// The rounding of pi the store's direction test was tuned with.
constexpr double kStorePi = 3.141592502593994;

// unique_ptr does not call its deleter for a null pointer, so fclose is not handed one.
struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};

// A null g_pDspPoi means not initialised or already released. Otherwise slots 0 to g_iDspCount - 1
// hold the records without gaps. The settings hold 129 or 130 for the language, where 130 selects
// English, and 65 or 66 for the speeding phrase, where 65 turns it on.
struct DspStore {
  std::string g_szDspPath;
  std::unique_ptr<std::array<DSPPOI, kDspCapacity>> g_pDspPoi;
  int32_t g_iDspCount = 0;
  std::unique_ptr<FILE, FileCloser> g_fpDspPOI;
  int32_t g_iDspLangType = 129;
  int32_t g_iDspSpeedingFlag = 65;
};

DspStore& Store() {
  static DspStore store;
  return store;
}

// Plain concatenation, so the stored path must already end in a separator, which DSP_Init sees to.
// An empty path means the working directory.
std::string FilePath() { return Store().g_szDspPath + "dspoi.pat"; }

using locengines::LeU16;
using locengines::LeU32;
using locengines::PutLe16;
using locengines::PutLe32;
using locengines::UniqueFd;

// write may take fewer bytes than asked, so the loop goes on from where it stopped. An interrupted
// call is repeated; a result of 0 counts as failure, which keeps the loop from spinning.
bool WriteAll(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Mirrors the angle between counting counterclockwise from east and clockwise from north: 0 gives
// 90, 90 gives 0, 180 gives 270. The 64-bit subtraction keeps a very negative heading from
// overflowing.
int32_t TravelBearing(int32_t heading) {
  return NormaliseDegrees(heading > 90 || heading < 0 ? 450 - static_cast<int64_t>(heading) : 90 - heading);
}

// The tipping point is 26, not 25: 75 becomes 50 and 76 becomes 100. Distances under 26 become 0,
// which makes the texts leave the distance out.
int32_t RoundTo50(int32_t d) {
  const int32_t rem = d % 50;
  return rem < 26 ? d - rem : d - rem + 50;
}

// Adds to the end of text, which must be terminated already and have room for kDspTextSize bytes.
// The attribute lets the compiler check the arguments against the format.
void Append(char* text, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void Append(char* text, const char* fmt, ...) {
  const size_t used = std::strlen(text);
  if (used + 1 >= static_cast<size_t>(kDspTextSize)) return;
  va_list ap;
  va_start(ap, fmt);
  // The size passed is what is left of the buffer, so a text that is too long is cut and still
  // terminated.
  std::vsnprintf(text + used, static_cast<size_t>(kDspTextSize) - used, fmt, ap);
  va_end(ap);
}

// Builds the sentence piece by piece with Append, which is why text is emptied first. The distance
// plays no part for a speed limit point.
void ComposePointText(const DSPPOI& p, int32_t distance, bool speeding, bool english, char* text) {
  text[0] = '\0';
  const bool limitPoint = p.usType == 3;
  // These texts are written as byte escapes, so the bytes sent out do not depend on the encoding
  // this source is saved in.
  if (!english) {
    if (limitPoint) {
      Append(text, "%s%d%s", "[n2]\xC7\xB0\xB7\xBD\xCF\xDE\xCB\xD9", p.usSpeed, "\xB9\xAB\xC0\xEF[n0]");
      if (speeding) Append(text, "%s", "\xA3\xAC\xC4\xFA\xD2\xD1\xB3\xAC\xCB\xD9");
      return;
    }
    const int32_t d = RoundTo50(distance);
    if (d >= 50) {
      Append(text, "%s%d%s", "[n2]\xC7\xB0\xB7\xBD\xB4\xF3\xD4\xBC", d, "\xC3\xD7");
    } else {
      Append(text, "%s", "[n2]\xC7\xB0\xB7\xBD");
    }
    // A speed of 0 means a camera without a limit. The speeding phrase is left out there, although
    // 0 is below any driving speed and the caller's comparison would call it speeding.
    if (p.usSpeed != 0) {
      Append(text, "%s", "\xD3\xD0\xCF\xDE\xCB\xD9\xC9\xE3\xCF\xF3\xCD\xB7");
      Append(text, "%s%d%s", "\xA3\xAC\xCF\xDE\xCB\xD9", p.usSpeed, "\xB9\xAB\xC0\xEF[n0]");
      if (speeding) Append(text, "%s", "\xA3\xAC\xC4\xFA\xD2\xD1\xB3\xAC\xCB\xD9");
    } else {
      Append(text, "%s", "\xD3\xD0\xC9\xE3\xCF\xF3\xCD\xB7[n0]");
    }
    return;
  }
  if (limitPoint) {
    Append(text, "%s%d%s", "[n2]speed limit ahead,", p.usSpeed, "kilometers per hour[n0]");
    if (speeding) Append(text, "%s", ",speeding");
    return;
  }
  // A distance of 176 is announced as 200, and 175 as 150.
  const int32_t d = RoundTo50(distance);
  if (p.usSpeed != 0) {
    if (d >= 50) {
      Append(text, "[n2]%s%d%s", "in about ", d, "meter restriction camera is located");
    } else {
      Append(text, "[n2]%s", "restriction camera ahread ");
    }
    Append(text, "%s%d%s", ",the speed limit ", p.usSpeed, " kilometers per hour[n0]");
    if (speeding) Append(text, "%s", ",speeding");
  } else if (d >= 50) {
    Append(text, "[n2]%s%d%s[n0]", "in about ", d, "meter a camera is located");
  } else {
    Append(text, "[n2]%s[n0]", "a camera ahread");
  }
}

}  // namespace

// Fixed little-endian layout: a 16-byte head, then the texts at 16, 66 and 116. Each text is
// copied at its full declared size, so resizing one means moving the offsets here and in
// DecodeDspPoi, and existing files would no longer match.
void EncodeDspPoi(const DSPPOI& p, uint8_t* out) {
  out[0] = p.ucLength;
  out[1] = p.ucFlag;
  PutLe16(out + 2, p.usType);
  PutLe16(out + 4, p.usAngle);
  PutLe16(out + 6, p.usSpeed);
  PutLe32(out + 8, static_cast<uint32_t>(p.lLon));
  PutLe32(out + 12, static_cast<uint32_t>(p.lLat));
  std::memcpy(out + 16, p.szName.data(), p.szName.size());
  std::memcpy(out + 66, p.szAreaName.data(), p.szAreaName.size());
  std::memcpy(out + 116, p.szDateTime.data(), p.szDateTime.size());
}

DSPPOI DecodeDspPoi(const uint8_t* in) {
  DSPPOI p;
  p.ucLength = in[0];
  p.ucFlag = in[1];
  p.usType = LeU16(in + 2);
  p.usAngle = LeU16(in + 4);
  p.usSpeed = LeU16(in + 6);
  p.lLon = static_cast<int32_t>(LeU32(in + 8));
  p.lLat = static_cast<int32_t>(LeU32(in + 12));
  std::memcpy(p.szName.data(), in + 16, p.szName.size());
  std::memcpy(p.szAreaName.data(), in + 66, p.szAreaName.size());
  std::memcpy(p.szDateTime.data(), in + 116, p.szDateTime.size());
  return p;
}

// Each call resets both settings and the path, but records are loaded only if none are allocated.
// A second call with another path therefore keeps the old records, and later writes go to the new
// place. An empty path is accepted, a null one is not.
int32_t DSP_Init(const char* path) {
  if (path == nullptr) return 0;
  const size_t len = std::strlen(path);
  if (len > kMaxPath) return 0;
  DspStore& s = Store();
  s.g_iDspLangType = 129;
  s.g_iDspSpeedingFlag = 65;
  s.g_szDspPath = path;
  if (len > 0 && path[len - 1] != '/' && path[len - 1] != '\\') s.g_szDspPath += '/';
  if (!s.g_pDspPoi) {
    s.g_pDspPoi = std::make_unique<std::array<DSPPOI, kDspCapacity>>();
    s.g_iDspCount = 0;
    DSP_ReadAllData();  // a missing file is an empty store
  }
  return 1;
}

// Does not save: changes made without writeNow are lost unless DSP_WriteAllData ran before. Path
// and settings stay as they are.
int32_t DSP_Release() {
  DspStore& s = Store();
  s.g_pDspPoi.reset();
  s.g_iDspCount = 0;
  s.g_fpDspPOI.reset();
  return 1;
}

// One setter for two settings, told apart by the value; any other value changes nothing and
// returns 0.
int32_t DSP_SetLangType(int32_t value) {
  DspStore& s = Store();
  if (value == 129 || value == 130) {
    s.g_iDspLangType = value;
  } else if (value == 65 || value == 66) {
    s.g_iDspSpeedingFlag = value;
  } else {
    return 0;
  }
  return 1;
}

int32_t DSP_OpenFile(const char* mode) {
  DspStore& s = Store();
  // Closes an earlier handle before opening, so the store holds at most one file. With a null mode
  // that is all that happens, and the result is 0.
  s.g_fpDspPOI.reset();
  if (mode == nullptr) return 0;
  s.g_fpDspPOI.reset(std::fopen(FilePath().c_str(), mode));
  return s.g_fpDspPOI ? 1 : 0;
}

void DSP_CloseFile() { Store().g_fpDspPOI.reset(); }

// Replaces the whole list, including changes not yet saved. If the file cannot be opened or lacks
// its 4-byte count, the list in memory stays.
int32_t DSP_ReadAllData() {
  DspStore& s = Store();
  if (!s.g_pDspPoi) return 0;
  if (DSP_OpenFile("rb") == 0) return 0;
  FILE* f = s.g_fpDspPOI.get();
  uint8_t head[4];
  if (std::fread(head, 1, sizeof head, f) != sizeof head) {
    // Too short to hold even its count: damaged; keep what is in memory.
    DSP_CloseFile();
    return 0;
  }
  const uint32_t stated = LeU32(head);
  // The count comes from the file, so it is capped before it bounds the array index. Compared as
  // unsigned, 0xFFFFFFFF is a huge count and not -1.
  const uint32_t wanted = stated < static_cast<uint32_t>(kDspCapacity) ? stated : kDspCapacity;
  int32_t got = 0;
  uint8_t raw[kDspRecordSize];
  // Only whole records count: a file cut short yields what it really holds.
  while (static_cast<uint32_t>(got) < wanted && std::fread(raw, 1, sizeof raw, f) == sizeof raw) {
    // Records are coded one at a time; the 1 here undoes the 0 used in DSP_WriteAllData.
    DSP_Encrypt_Code(raw, kDspRecordSize, 1);
    (*s.g_pDspPoi)[static_cast<size_t>(got++)] = DecodeDspPoi(raw);
  }
  // Clears the slots behind the last record, so a shorter file leaves nothing of a longer earlier
  // list.
  for (int32_t i = got; i < kDspCapacity; ++i) (*s.g_pDspPoi)[static_cast<size_t>(i)] = DSPPOI{};
  s.g_iDspCount = got;
  DSP_CloseFile();
  return 1;
}

int32_t DSP_WriteAllData() {
  DspStore& s = Store();
  if (!s.g_pDspPoi) return 0;
  // Just the used slots are written. An empty store gives a 4-byte file, which reads back as zero
  // records.
  const size_t size = 4 + static_cast<size_t>(s.g_iDspCount) * kDspRecordSize;
  std::vector<uint8_t> bytes(size);
  PutLe32(bytes.data(), static_cast<uint32_t>(s.g_iDspCount));
  for (int32_t i = 0; i < s.g_iDspCount; ++i) {
    uint8_t* rec = bytes.data() + 4 + static_cast<size_t>(i) * kDspRecordSize;
    EncodeDspPoi((*s.g_pDspPoi)[static_cast<size_t>(i)], rec);
    // Works on the copy in bytes, so the records in memory stay readable.
    DSP_Encrypt_Code(rec, kDspRecordSize, 0);
  }
  // A new file, flushed to disk, then renamed over the old one: a crash at
  // any point leaves either the old file or the new one, never half of one.
  const std::string path = FilePath();
  // Kept in the same directory because rename replaces a file in one step only within one file
  // system.
  const std::string tmp = path + ".tmp";
  {
    UniqueFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd.valid()) return 0;
    // Without the fsync before the rename, a crash could leave the final name on data that had not
    // reached the disk.
    if (!WriteAll(fd.get(), bytes.data(), bytes.size()) || ::fsync(fd.get()) != 0) {
      ::unlink(tmp.c_str());
      return 0;
    }
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return 0;
  }
  const std::string dir = s.g_szDspPath.empty() ? std::string(".") : s.g_szDspPath;
  UniqueFd dfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // The rename is an entry in the directory, which needs its own flush to last. A failure is
  // ignored, as the new file is already in place.
  if (dfd.valid()) ::fsync(dfd.get());
  return 1;
}

// Position is the key: a record with exactly the same lLon and lLat is overwritten in its slot,
// while one differing by a single unit is new and goes to the front.
int32_t DSP_StorePOI(const DSPPOI& record, int32_t writeNow) {
  DspStore& s = Store();
  if (!s.g_pDspPoi) return 0;
  // The limits themselves are accepted: an lLon of 70000000 is stored and 69999999 is refused.
  if (record.lLon < 70000000 || record.lLon > 140000000 || record.lLat < 15000000 || record.lLat > 60000000) return 0;
  auto& poi = *s.g_pDspPoi;
  bool replaced = false;
  for (int32_t i = 0; i < s.g_iDspCount; ++i) {
    auto& p = poi[static_cast<size_t>(i)];
    if (p.lLon == record.lLon && p.lLat == record.lLat) {
      p = record;
      replaced = true;
      break;
    }
  }
  if (!replaced) {
    // In a full store, keep is kDspCapacity - 1, so the shift overwrites the last record and the
    // count stays at capacity.
    const int32_t keep = s.g_iDspCount < kDspCapacity ? s.g_iDspCount : kDspCapacity - 1;
    // Runs from the back so that each record is copied before its slot is overwritten.
    for (int32_t i = keep; i > 0; --i) poi[static_cast<size_t>(i)] = poi[static_cast<size_t>(i) - 1];
    poi[0] = record;
    s.g_iDspCount = keep + 1;
  }
  // If the write fails the result is 0, but the change in memory remains.
  return writeNow >= 1 ? DSP_WriteAllData() : 1;
}

int32_t DSP_DeletePOI(const DSPPOI& record, int32_t writeNow) {
  DspStore& s = Store();
  if (!s.g_pDspPoi) return 0;
  auto& poi = *s.g_pDspPoi;
  for (int32_t i = 0; i < s.g_iDspCount; ++i) {
    if (poi[static_cast<size_t>(i)].lLon == record.lLon && poi[static_cast<size_t>(i)].lLat == record.lLat) {
      for (int32_t j = i; j + 1 < s.g_iDspCount; ++j) poi[static_cast<size_t>(j)] = poi[static_cast<size_t>(j) + 1];
      --s.g_iDspCount;
      // The last slot still holds a duplicate after the shift, so it is cleared.
      poi[static_cast<size_t>(s.g_iDspCount)] = DSPPOI{};
      return writeNow >= 1 ? DSP_WriteAllData() : 1;
    }
  }
  return 0;
}

// Hands out a pointer into the store, so later changes show through it and DSP_Release ends its
// life. After a failed reload the result is 0, yet count and records still describe the list in
// memory.
int32_t DSP_GetData(int32_t* count, const DSPPOI** records, int32_t reload) {
  DspStore& s = Store();
  if (!s.g_pDspPoi) return 0;
  int32_t result = 1;
  if (reload == 1) result = DSP_ReadAllData();
  if (count != nullptr) *count = s.g_iDspCount;
  if (records != nullptr) *records = s.g_pDspPoi->data();
  return result;
}

// Returns 0 for a point ahead, 1 for one outside the half circle ahead, and 3 for one ahead whose
// own direction is more than 45 degrees off the converted heading.
int32_t DSP_IsOutCondition(int32_t lon, int32_t lat, int32_t heading, int32_t pointLon, int32_t pointLat,
                           int32_t pointAngle) {
  const int32_t l = TravelBearing(heading);
  // Only a point at the fix itself has no bearing; one on the fix's
  // latitude lies due east or west and is tested like any other.
  const PointBearing p =
      CompassBearing(lon, lat, pointLon, pointLat, locengines::kCamwatchQuarterPi, kStorePi);
  if (!p.defined) return 0;
  const int32_t t = p.degrees;
  // Both directions are turned by 180, which leaves the angle between them the same. A heading of
  // 90 gives l = 0 and U = 180, so V must lie in 90 to 270: t = 45 gives V = 225, ahead, and t =
  // 135 gives V = 315, not ahead.
  const int32_t U = (l + 180) % 360;
  const int32_t V = (t + 180) % 360;
  bool ahead;
  // Here the window does not cross 0. The other two branches split it at the wrap: for U = 300 it
  // is V below 30 or above 210.
  if (U >= 90 && U <= 270) {
    ahead = U - 90 <= V && V <= U + 90;
  } else if (U > 270) {
    // Same window as the camera search: V = 0 (due south) counts.
    ahead = V < U - 270 || V > U - 90;
  } else {
    ahead = V < U + 90 || V > U + 270;
  }
  if (!ahead) return 1;
  // A pointAngle of 0 or less skips this test, so such a point counts from any direction.
  if (pointAngle > 0 && AngleBetween(U, pointAngle + 180) > 45) return 3;
  return 0;
}

// ucFlag is 0 outside the radius, 1 inside it and open to announcement, 2 once announced. Returns
// the index of the chosen record, or -1 with text left untouched.
int32_t DSP_GetSoundPOI(const DSPSearch& search, int32_t* count, const DSPPOI** records, char* text) {
  DspStore& s = Store();
  if (!s.g_pDspPoi) return -1;
  int32_t cameraRadius = 600, limitRadius = 300;
  // The radii grow with speed: at 60 a camera counts within 200 and a limit point within 100, at
  // 61 within 400 and 200, above 90 within 600 and 300.
  if (search.usSpeed <= 60) {
    cameraRadius = 200, limitRadius = 100;
  } else if (search.usSpeed <= 90) {
    cameraRadius = 400, limitRadius = 200;
  }
  auto& poi = *s.g_pDspPoi;
  int32_t best = -1;
  int32_t bestDistance = 0;
  for (int32_t i = 0; i < s.g_iDspCount; ++i) {
    DSPPOI& p = poi[static_cast<size_t>(i)];
    const bool limitPoint = p.usType == 3;
    const int32_t radius = limitPoint ? limitRadius : cameraRadius;
    if (DSP_IsPointOutAround(search.lLon, search.lLat, p.lLon, p.lLat, radius) != 0) {
      // Leaving the radius forgets the announcement, so the next approach is announced again.
      p.ucFlag = 0;
      continue;
    }
    if (p.ucFlag != 2) p.ucFlag = 1;
    if (DSP_IsOutCondition(search.lLon, search.lLat, search.usAngle, p.lLon, p.lLat, p.usAngle) != 0) {
      // A camera point passed by may be announced again when it comes ahead.
      if (!limitPoint) p.ucFlag = 1;
      continue;
    }
    // Comes after the direction test so that an announced camera, once behind, can still be set
    // back to 1 above.
    if (p.ucFlag == 2) continue;
    const int32_t d = DSP_Global_Dist(p.lLon, p.lLat, search.lLon, search.lLat);
    // The comparison is strict, so of two equally distant points the one in the lower slot wins.
    if (d < radius && (best < 0 || d < bestDistance)) {
      best = i;
      bestDistance = d;
    }
  }
  if (count != nullptr) *count = s.g_iDspCount;
  if (records != nullptr) *records = poi.data();
  if (best < 0) return -1;
  DSPPOI& p = poi[static_cast<size_t>(best)];
  // Just the chosen point is marked; others in range stay at 1 and get their turn in later calls.
  // The flag is part of the encoded record, so a later save writes it too.
  p.ucFlag = 2;
  // Driving exactly at the limit is not speeding: with a limit of 60, the phrase starts at 61.
  const bool speeding = p.usSpeed < search.usSpeed && s.g_iDspSpeedingFlag == 65;
  if (text != nullptr) ComposePointText(p, bestDistance, speeding, s.g_iDspLangType != 129, text);
  return best;
}

}  // namespace camwatch
