/*
 * Decides at each fix which cameras and speed-limit signs to announce. SEK_SearchInDataWithString
 * converts heading and speed, then either prunes the carried list while the course is unsettled or
 * runs GetSafeInfo, which filters the records of nearby sheets into an around list and new alerts.
 * Both compare distances with those from the previous fix, so prevLon and prevLat must not change
 * before those comparisons are done. The speed mark, the remembered camera and the announced list
 * persist in Engine() between fixes. SEK_Initialize has to run first; without it the search
 * returns an empty output.
 */
#include "locengines/camwatch/search.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "locengines/camwatch/texts.h"
#include "locengines/common/geo.h"

namespace camwatch {
namespace {

// BandFor fills these fields by position, so their order must match its initialisers. In each band
// keep is larger than camera, so an announced camera is not forgotten while still in range.
struct Band {
  int32_t camera;        // camera radius
  int32_t load;          // load box and around radius
  int32_t window;        // direction window, exclusive
  int32_t signAhead;     // sign radius when ahead / not ahead
  int32_t signBehind;
  int32_t keep;          // announced-list keep distance
  int32_t speedingSign;  // speeding window ahead for a sign mark
  int32_t speedingCam;   // ... for a kind-1 mark
};

constexpr int32_t kSpeedingBehind = 350;
constexpr int32_t kCarryLimit = 700;

// Limits are inclusive: 60 uses the first band, 61 the second, 91 the third. Negative speeds fall
// into the first.
Band BandFor(int32_t speed) {
  if (speed <= 60) return {200, 200, 45, 100, 200, 301, 50, 150};
  if (speed <= 90) return {400, 400, 45, 250, 350, 420, 150, 300};
  return {600, 600, 60, 400, 500, 620, 250, 500};
}

bool IsCamera(int32_t kind) { return kind >= 1 && kind <= 6; }
// Kind 1 is both a camera and a speed limit, and carries its limit in Speed; kinds 27..37 encode
// the limit in the kind itself.
bool IsSpeedLimitKind(int32_t kind) { return kind == 1 || (kind >= 27 && kind <= 37); }

// Speed is left out on purpose of the comparison, unlike operator==, so records differing only in
// Speed merge into one alert.
bool SameAlert(const SafeData& a, const SafeData& b) {
  return a.Kind == b.Kind && a.Angle == b.Angle && a.lon == b.lon && a.lat == b.lat;
}

int32_t Dist(int32_t lon, int32_t lat, const SafeData& r) { return DSP_Global_Dist(lon, lat, r.lon, r.lat); }

// The exchange sort the application's lists have always been ordered by;
// equal distances keep this order, not a stable one.
void SortByDistance(std::vector<MarkSafeData>& v) {
  // Distances 5a, 5b, 3 come out as 3, 5b, 5a: swapping the 3 forward sends 5a behind 5b.
  for (size_t i = 0; i < v.size(); ++i) {
    for (size_t j = i + 1; j < v.size(); ++j) {
      if (v[j].distance < v[i].distance) std::swap(v[i], v[j]);
    }
  }
}

int32_t PassedCameraCode(int32_t kind) {
  switch (kind) {
    case 3: return 2;
    case 5: return 3;
    case 6: return 4;
    default: return 1;
  }
}

// The carried around record is dropped when it falls behind or recedes, or
// is too far away.
bool DropCarried(const CamEngine& e, int32_t lon, int32_t lat, int32_t w, const SafeData& r) {
  // Needs the previous position still in prevLon and prevLat. At an unchanged distance a record
  // ahead is kept and one behind is dropped.
  const int32_t now = Dist(lon, lat, r);
  const int32_t before = Dist(e.prevLon, e.prevLat, r);
  const bool ahead = IsInQianFang(lon, lat, w, r.lon, r.lat) != 0;
  return (!ahead && now >= before) || (ahead && now > before) || now >= kCarryLimit;
}

void PruneOnly(CamEngine& e, int32_t lon, int32_t lat, int32_t f) {
  const int32_t w = (f + 180) % 360;
  auto& around = e.m_gpAroundSafeData;
  // Removes the front record and promotes the next one. If that one would be dropped too, the
  // whole list goes, so at most one record is stepped over per fix.
  auto shorten = [&] {
    if (around.size() <= 1) {
      around.clear();
      e.m_stOldAroundSafeData.reset();
      return;
    }
    around.erase(around.begin());
    if (DropCarried(e, lon, lat, w, around.front().sd)) {
      around.clear();
      e.m_stOldAroundSafeData.reset();
    } else {
      e.m_stOldAroundSafeData = around.front();
    }
  };
  if (e.m_stOldAroundSafeData) {
    if (DropCarried(e, lon, lat, w, e.m_stOldAroundSafeData->sd)) shorten();
  } else {
    shorten();
  }
}

bool Announced(const std::vector<MarkSafeData>& list, const SafeData& r, int32_t* distance = nullptr) {
  for (const auto& o : list) {
    if (o.sd == r) {
      if (distance != nullptr) *distance = o.distance;
      return true;
    }
  }
  return false;
}

}  // namespace

int32_t GetSafeInfo(int32_t lon, int32_t lat, int32_t f, int32_t g, int32_t mode) {
  CamEngine& e = Engine();
  if (!e.file.IsOpen()) return 0;
  // f must be a bearing in 0..359. The geometric tests expect this turned heading.
  const int32_t w = (f + 180) % 360;
  std::array<int32_t, 4> sheets{};
  const int32_t nsheets = GetSafeDataOffset(lon, lat, f, sheets);

  e.m_gpSafeData.clear();
  // The front of the previous list has to be remembered before that list is replaced below; it is
  // the camera whose passing m_curKind reports.
  if (!e.m_gpAroundSafeData.empty() && IsCamera(e.m_gpAroundSafeData.front().sd.Kind)) {
    e.m_gMSD = e.m_gpAroundSafeData.front().sd;
  }
  e.m_curKind = 0;
  std::vector<MarkSafeData> around;
  std::vector<MarkSafeData> alerts;
  const Band band = BandFor(g);

  for (int32_t s = 0; s < nsheets; ++s) {
    for (const SafeData& r : LoadSheet(sheets[static_cast<size_t>(s)])) {
      if (SafePartlyPtNoInDistance(lon, lat, r.lon, r.lat, band.load) != 0) continue;
      const int32_t d = Dist(lon, lat, r);
      const bool road = IsInRoadWidth(lon, lat, w, r.lon, r.lat) != 0;
      const bool ahead = IsInQianFang(lon, lat, w, r.lon, r.lat) != 0;
      // Both sides are turned by 180, which cancels out, so this compares the record's Angle with
      // the travel bearing: f = 90 and Angle = 100 differ by 10.
      const bool direction = AngleBetween(w, r.Angle + 180) < band.window;
      const bool camera = IsCamera(r.Kind);
      const int32_t signRadius = ahead ? band.signAhead : band.signBehind;
      if (d < band.load && direction && road) {
        // For the around list a camera must also not be receding since the last fix; the alert
        // test below does not ask for that. Signs use the tighter radius of their side in both.
        if (camera ? (ahead && Dist(e.prevLon, e.prevLat, r) >= d) : d < signRadius) around.push_back({r, d});
      }
      if (camera ? (d < band.camera && direction && road && ahead) : (d < signRadius && direction && road)) {
        alerts.push_back({r, d});
      }
    }
  }
  SortByDistance(around);

  // With nothing new nearby, the last nearest record is carried on while it is still being
  // approached. Its stored distance is stale here; the caller recomputes it before output.
  if (around.empty()) {
    if (e.m_stOldAroundSafeData) {
      if (DropCarried(e, lon, lat, w, e.m_stOldAroundSafeData->sd)) {
        e.m_stOldAroundSafeData.reset();
      } else {
        around.push_back(*e.m_stOldAroundSafeData);
      }
    }
  } else {
    e.m_stOldAroundSafeData = around.front();
  }

  // m_curKind becomes 1 when another record has taken the front place or, with an empty list, when
  // the remembered camera is no longer getting closer.
  if (e.m_gMSD) {
    if (!around.empty()) {
      e.m_curKind = around.front().sd == *e.m_gMSD ? 0 : 1;
    } else {
      e.m_curKind = Dist(lon, lat, *e.m_gMSD) < Dist(e.prevLon, e.prevLat, *e.m_gMSD) ? 0 : 1;
    }
  } else {
    e.m_curKind = 0;
  }

  // The same record in two sheets is one alert.
  std::vector<MarkSafeData> unique;
  for (const auto& a : alerts) {
    if (std::none_of(unique.begin(), unique.end(), [&](const MarkSafeData& u) { return SameAlert(u.sd, a.sd); })) {
      unique.push_back(a);
    }
  }
  alerts = std::move(unique);
  SortByDistance(alerts);

  // Picks the nearest speed limit before announced records are filtered out, so a sign that was
  // already announced can still become the mark. Without one, the earlier mark stays. Distance and
  // ahead are filled in further down.
  for (const auto& a : alerts) {
    if (IsSpeedLimitKind(a.sd.Kind)) {
      e.m_gstmarkspeed = SpeedMark{a.sd, 0, true, false};
      break;
    }
  }

  // In mode 1 a record is held back only while it gets closer: seen at 180 and then at 150 it is
  // silent, but at 160 after 150 it is reported again.
  if (mode == 1) {
    std::vector<MarkSafeData> kept;
    for (const auto& a : alerts) {
      int32_t before = 0;
      if (!(Announced(e.m_gpOldSafeData, a.sd, &before) && a.distance < before)) kept.push_back(a);
    }
    e.m_gpOldSafeData = alerts;
    alerts = std::move(kept);
  } else {
    std::vector<MarkSafeData> fresh;
    for (const auto& a : alerts) {
      if (!Announced(e.m_gpOldSafeData, a.sd)) fresh.push_back(a);
    }
    // In other modes a record is announced once and stays silent while listed. It leaves the list
    // when beyond the keep distance and receding: at speed 80 (keep 420), 430 after 425 is
    // forgotten, 430 after 440 is kept.
    std::vector<MarkSafeData> announced = fresh;
    for (const auto& o : e.m_gpOldSafeData) {
      const int32_t now = Dist(lon, lat, o.sd);
      if (now >= band.keep && now > Dist(e.prevLon, e.prevLat, o.sd)) continue;
      announced.push_back({o.sd, now});
    }
    e.m_gpOldSafeData = std::move(announced);
    alerts.clear();
    for (const auto& a : fresh) {
      const bool behind = IsInQianFang(lon, lat, w, a.sd.lon, a.sd.lat) == 0;
      if (IsCamera(a.sd.Kind) && behind && a.distance >= Dist(e.prevLon, e.prevLat, a.sd)) continue;
      alerts.push_back(a);
    }
  }

  // The mark lives as long as its record is on the announced list. Clearing m_gstpremarkspeed with
  // it lets the same sign give a speeding warning on a later approach.
  if (e.m_gstmarkspeed.valid) {
    if (Announced(e.m_gpOldSafeData, e.m_gstmarkspeed.sd)) {
      const SafeData& m = e.m_gstmarkspeed.sd;
      e.m_gstmarkspeed.distance = Dist(lon, lat, m);
      e.m_gstmarkspeed.ahead = IsInQianFang(lon, lat, w, m.lon, m.lat) != 0;
    } else {
      e.m_gstmarkspeed = SpeedMark{};
      e.m_gstpremarkspeed.reset();
    }
  }

  e.prevLon = lon;
  e.prevLat = lat;
  e.m_gpSafeData = std::move(alerts);
  e.m_gpAroundSafeData = std::move(around);
  return static_cast<int32_t>(e.m_gpSafeData.size());
}

// A missing file returns 0 but still leaves the engine started; searches then find no records.
// Initialize restores default settings, so set the client type afterwards.
int32_t SEK_Initialize(const char* dir) {
  CamEngine& e = Engine();
  e.globalCount = 0;
  e.globalAngle = 0;
  const int32_t result = Initialize(dir);
  e.started = true;
  e.g_strT.emplace();
  return result;
}

int32_t SEK_Final() {
  CamEngine& e = Engine();
  const int32_t result = FinalRelease();
  // Nothing of this run may leak into a later one.
  e = CamEngine{};
  return result;
}

int32_t SEK_SetClientType(int32_t value) { return ASSetClientType(value); }
int32_t SEK_GetEVersion(char* buffer, char* buffer2) { return ASGetEVersion(buffer, buffer2); }
bool SEK_IsStarted() { return Engine().started; }
bool SEK_HasFile() { return Engine().file.IsOpen(); }

int32_t SEK_SearchInDataWithString(int32_t lon, int32_t lat, int32_t heading, double speed, int32_t mode,
                                   SearchOutput& out) {
  out = SearchOutput{};
  CamEngine& e = Engine();
  if (!e.started || !e.g_strT) return 0;
  // Slot 0 holds flags rather than a record: lon is 1 for speeding and lat is the passed-camera
  // code. Alerts start at slot 1.
  e.m_gSoundMark = {};

  // A GPS speed that is not a number or absurd must not reach the integer
  // conversions below.
  if (!std::isfinite(speed)) speed = 0;
  speed = std::clamp(speed, -1e6, 1e6);
  const auto whole = static_cast<int32_t>(speed);
  // A fraction of at least a hundredth rounds the speed up for the limit check: 60.5 becomes 61
  // and exceeds a limit of 60, while 60.004 stays 60. The search bands use the truncated value.
  const bool fraction = static_cast<int64_t>(speed * 100) % 100 != 0;
  const int32_t limitSpeed = std::clamp(fraction ? whole + 1 : whole, 0, 255);
  const int32_t g = whole;

  // Converts counter-clockwise from east to clockwise from north: 0 becomes 90, 90 becomes 0, and
  // 180 becomes 270.
  const int32_t f = NormaliseDegrees(heading > 90 || heading < 0 ? 450 - static_cast<int64_t>(heading) : 90 - heading);
  // Counts successive fixes whose bearing turns by at most 49 degrees from the one before; a
  // sharper turn starts again at 1.
  if (e.globalCount == 0 || AngleBetween(f, e.globalAngle) <= 49) {
    ++e.globalCount;
  } else {
    e.globalCount = 1;
  }
  e.globalAngle = f;
  // Restarts at 5, not 0, so that a long steady run does not fall back below the threshold for
  // searching.
  if (e.globalCount > 60000) e.globalCount = 5;

  int32_t alertCount = 0;
  if (lon == e.prevLon && lat == e.prevLat) {
    // Same position: nothing new to say.
  } else if (e.globalCount < 5 && speed > 0) {
    // While moving, the first four fixes on a course only trim the carried list; the fifth is the
    // first to search the sheets.
    PruneOnly(e, lon, lat, f);
  } else {
    alertCount = GetSafeInfo(lon, lat, f, g, mode);
  }

  const Band band = BandFor(g);
  const SpeedMark& mark = e.m_gstmarkspeed;
  int32_t limit = 0;
  // Kind 27 means 20 and kind 37 means 120.
  if (mark.valid) limit = mark.sd.Kind == 1 ? mark.sd.Speed : mark.sd.Kind * 10 - 250;
  // Repeated here because pruning, and a search without an open file, leave the previous position
  // unchanged.
  e.prevLon = lon;
  e.prevLat = lat;
  TextBuffers& texts = *e.g_strT;
  for (auto& t : texts) t.fill(0);

  const int32_t aheadWindow = mark.sd.Kind == 1 ? band.speedingCam : band.speedingSign;
  // Warns once per mark. A kind-31 sign (limit 60) at speed 85 triggers from 150 ahead up to 350
  // behind; a kind-1 camera counts only while ahead.
  const bool speeding =
      mark.valid && limit < limitSpeed && !(e.m_gstpremarkspeed && *e.m_gstpremarkspeed == mark.sd) &&
      ((mark.ahead && mark.distance <= aheadWindow) ||
       (!mark.ahead && mark.sd.Kind != 1 && mark.distance <= kSpeedingBehind));
  if (speeding) {
    e.m_gSoundMark[0].lon = 1;
    e.m_gstpremarkspeed = mark.sd;
  }
  if (e.m_curKind == 1) {
    // Forgetting the camera after reporting its code keeps the same passing from being reported
    // twice.
    if (e.m_gMSD) {
      e.m_gSoundMark[0].lat = PassedCameraCode(e.m_gMSD->Kind);
      e.m_gMSD.reset();
    }
    e.m_curKind = 0;
  }

  const bool english = e.g_iASLangType == 130;
  int32_t result = 0;
  if (alertCount > 0) {
    // Nine alert texts at most, so one of the ten buffers stays free for a separate speeding text.
    // The records themselves fill up to ten slots, so a tenth alert has a record but no text.
    int32_t n = std::min(alertCount, 9);
    TextContext ctx;
    ctx.english = english;
    ctx.aboutDistances = e.g_iASClientType != 0;
    ctx.speakSpeeding = speeding && e.g_iASSpeedingFlag != 66;
    ctx.markKind = mark.sd.Kind;
    bool carried = false;
    for (int32_t i = 0; i < n; ++i) {
      const MarkSafeData& a = e.m_gpSafeData[static_cast<size_t>(i)];
      carried |= ComposeAlertText(texts[static_cast<size_t>(i)].data(), kTextSize, a.sd, Dist(lon, lat, a.sd), ctx);
    }
    if (ctx.speakSpeeding && !carried) {
      ComposeSpeedingText(texts[static_cast<size_t>(n)].data(), kTextSize, english);
      ++n;
    }
    const int32_t slots = std::min(alertCount, 10);
    for (int32_t i = 0; i < slots; ++i) e.m_gSoundMark[static_cast<size_t>(i) + 1] = e.m_gpSafeData[static_cast<size_t>(i)].sd;
    result = n;
  } else if (speeding) {
    ComposeSpeedingText(texts[0].data(), kTextSize, english);
    result = 1;
  }

  // Pruned and carried records still hold distances from earlier fixes, so all are measured again
  // from the current position before being copied out.
  for (auto& a : e.m_gpAroundSafeData) a.distance = Dist(lon, lat, a.sd);
  out.alerts = e.m_gSoundMark;
  out.around = e.m_gpAroundSafeData;
  out.aroundCount = static_cast<int32_t>(out.around.size());
  out.texts = texts;
  return result;
}

}  // namespace camwatch
