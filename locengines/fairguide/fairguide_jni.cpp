// Java natives of com.pelmora.expo.Fairguide: a thin adapter that reads the
// Java request, calls the EXPO_Z facade and stores a new array into the
// holder's wrapper field. The holder is written only after the whole array
// is built, so any failure leaves it unchanged. Every JNI lookup is checked;
// a failing one returns 0 with its exception pending. No C++ exception
// leaves a native: each body runs behind the shared barrier.
#include <jni.h>

#include <algorithm>
#include <array>
#include <limits>
#include <string>
#include <utility>

#include "com_pelmora_expo_Fairguide.h"
#include "locengines/common/jni_util.h"
#include "locengines/fairguide/expo_api.h"

namespace {

// Equal to kExpoFail, so a JNI failure and an engine refusal both reach Java as 0. Where an
// exception is pending, Java sees the exception and not the number.
constexpr jint kJniFail = 0;

// The current picture list, held from a picture call until the free call.
ExpoPicList g_expo_pictures;

using locengines::jni::Guarded;
using locengines::jni::LocalRef;
using locengines::jni::ThrowNull;

struct FieldSpec {
  const char* name;
  const char* sig;
};

// A Java class of the package with its no-argument constructor and the
// field ids of one table of fields.
template <size_t N>
struct Bound {
  // Starts without a class; Bind fills in the rest. A Bound is a local of one native call, so its
  // ids are not kept beyond the class reference they came from.
  explicit Bound(JNIEnv* env) : cls(env, nullptr) {}
  LocalRef<jclass> cls;
  jmethodID ctor = nullptr;
  std::array<jfieldID, N> f{};
};

// Resolves the class, its constructor and then the fields in table order, so out.f[i] belongs to
// specs[i]. It stops at the first failed lookup, because JNI permits hardly any calls while an
// exception is pending. After false, out may be partly filled and must not be used.
template <size_t N>
bool Bind(JNIEnv* env, const char* simpleName, const std::array<FieldSpec, N>& specs, Bound<N>& out) {
  const std::string name = std::string("com/pelmora/expo/") + simpleName;
  jclass cls = env->FindClass(name.c_str());
  if (cls == nullptr) return false;
  // Handed over before the next lookup, so that out already holds the class if one of them fails.
  out.cls.reset(cls);
  // JNI names a constructor <init>; ()V means no arguments and no result.
  out.ctor = env->GetMethodID(cls, "<init>", "()V");
  if (out.ctor == nullptr) return false;
  for (size_t i = 0; i < N; ++i) {
    out.f[i] = env->GetFieldID(cls, specs[i].name, specs[i].sig);
    if (out.f[i] == nullptr) return false;
  }
  return true;
}

// Lets an entry point raise the exception and leave in one statement. The 0 it returns is not seen
// by Java, since the exception takes over.
jint NullArgument(JNIEnv* env, const char* what) {
  ThrowNull(env, what);
  return kJniFail;
}

// A Java byte array of a text's bytes up to its first zero byte.
jbyteArray NewBytes(JNIEnv* env, const uint8_t* bytes, size_t room) {
  // The scan is bounded by room, so a text without a zero byte is still read within its limits.
  // The five bytes 65 66 67 0 0 give an array of 3, and a text that starts with zero gives an
  // empty array, not null.
  size_t n = 0;
  while (n < room && bytes[n] != 0) ++n;
  jbyteArray array = env->NewByteArray(static_cast<jsize>(n));
  if (array == nullptr) return nullptr;
  env->SetByteArrayRegion(array, 0, static_cast<jsize>(n), reinterpret_cast<const jbyte*>(bytes));
  if (env->ExceptionCheck()) {
    // Deleting a local reference is one of the few JNI calls permitted while an exception is
    // pending.
    env->DeleteLocalRef(array);
    return nullptr;
  }
  return array;
}

// Sets a byte-array field from a present text; absent texts leave the field
// as the constructor made it.
bool SetText(JNIEnv* env, jobject obj, jfieldID field, const ExpoText& text) {
  // Counts as success, so that callers can chain several texts with && and stop only at a real
  // failure.
  if (text.empty()) return true;
  LocalRef<jbyteArray> array(env, NewBytes(env, text.data(), text.size()));
  if (!array) return false;
  env->SetObjectField(obj, field, array.get());
  return !env->ExceptionCheck();
}

// Stores array into holder.wrapper, whose type is elementClass[].
bool StoreWrapper(JNIEnv* env, jobject holder, const char* elementClass, jobjectArray array) {
  // The field is looked up on the holder's runtime class, so one function serves every holder
  // type. Its wrapper must be declared with exactly this element type: for EXPODETAIL the
  // signature is [Lcom/pelmora/expo/EXPODETAIL; and any other array type fails the lookup.
  LocalRef<jclass> cls(env, env->GetObjectClass(holder));
  const std::string sig = std::string("[Lcom/pelmora/expo/") + elementClass + ";";
  jfieldID field = env->GetFieldID(cls.get(), "wrapper", sig.c_str());
  if (field == nullptr) return false;
  env->SetObjectField(holder, field, array);
  return !env->ExceptionCheck();
}

// Builds count elements of a bound class with fill(element, i) and stores
// the array into holder.wrapper.
template <size_t N, typename Fill>
bool StoreElements(JNIEnv* env, jobject holder, const char* elementClass, const Bound<N>& b, size_t count, Fill fill) {
  // The slots start as null and are filled below. Until StoreWrapper runs, Java cannot reach this
  // array, which is what keeps a half-built result out of the holder. A count of 0 stores an empty
  // array, not null.
  LocalRef<jobjectArray> array(env, env->NewObjectArray(static_cast<jsize>(count), b.cls.get(), nullptr));
  if (!array) return false;
  for (size_t i = 0; i < count; ++i) {
    // Scoped to one pass of the loop, since JNI promises a native method room for only 16 local
    // references and a search may return many more elements.
    LocalRef<jobject> element(env, env->NewObject(b.cls.get(), b.ctor));
    if (!element) return false;
    // fill reports false when a JNI call in it failed; the exception stays pending and the array
    // is dropped.
    if (!fill(element.get(), i)) return false;
    env->SetObjectArrayElement(array.get(), static_cast<jsize>(i), element.get());
    if (env->ExceptionCheck()) return false;
  }
  return StoreWrapper(env, holder, elementClass, array.get());
}

// A Java short or int that must fit the engine's narrower field.
template <typename T, typename J>
bool Narrow(J value, T* out) {
  // The limits of T are compared as J, so J must be the wider type. A jint of 65535 fits uint16_t,
  // while 65536 and -1 are refused. A refusal leaves out untouched and raises no exception, so the
  // native returns a plain 0.
  if (value < static_cast<J>(std::numeric_limits<T>::min()) || value > static_cast<J>(std::numeric_limits<T>::max())) return false;
  *out = static_cast<T>(value);
  return true;
}

// Bytes of a Java byte array (before its first zero byte), at most room.
bool ReadBytes(JNIEnv* env, jbyteArray array, size_t room, std::vector<uint8_t>* out) {
  out->clear();
  // A null array reads as an empty text, which is not an error.
  if (array == nullptr) return true;
  // Capping room at INT32_MAX matters for callers that pass the largest size_t: cast directly it
  // would become -1 and win the minimum. With room 128, an array of 200 bytes is read up to byte
  // 128 and one of 40 in full.
  const jsize n = std::min<jsize>(env->GetArrayLength(array), static_cast<jsize>(std::min<size_t>(room, INT32_MAX)));
  out->resize(static_cast<size_t>(n));
  if (n > 0) env->GetByteArrayRegion(array, 0, n, reinterpret_cast<jbyte*>(out->data()));
  if (env->ExceptionCheck()) return false;
  // Cuts at the first zero byte, so 65 0 66 leaves just 65. Without a zero byte, find returns the
  // end and the size stays as it is.
  out->resize(static_cast<size_t>(std::find(out->begin(), out->end(), uint8_t{0}) - out->begin()));
  return true;
}

// Copies a class, area or route-type name into the element's existing
// pszName array: at most 32 bytes and at most the array's length.
bool CopyShortName(JNIEnv* env, jobject element, jfieldID nameField, const std::vector<uint8_t>& name) {
  // The array must already exist, made by the Java constructor; a null one is reported as an
  // exception. Its length is not changed, and bytes past the copied part keep the value they had,
  // so a short name ends where those begin.
  LocalRef<jbyteArray> array(env, static_cast<jbyteArray>(env->GetObjectField(element, nameField)));
  if (!array) return ThrowNull(env, "pszName");
  const size_t n = std::min({name.size(), static_cast<size_t>(kExpoShortNameRoom), static_cast<size_t>(env->GetArrayLength(array.get()))});
  env->SetByteArrayRegion(array.get(), 0, static_cast<jsize>(n), reinterpret_cast<const jbyte*>(name.data()));
  return !env->ExceptionCheck();
}

// The order must match kResultSpec below, because the enumerators index the ids that Bind stores
// in table order. The last one is the number of fields. The search writes through this table and
// ReadResult reads through it, so both sides agree on the fields.
enum ResultField { kRArea, kRClass, kRTel, kRAddr, kRInfo, kRName, kRHead, kRLon, kRLat, kRMatch, kResultFields };
constexpr std::array<FieldSpec, kResultFields> kResultSpec{{{"cArea", "S"}, {"cClass", "S"}, {"cTelLen", "S"},
                                                            {"usAddrLen", "I"}, {"usInfoLen", "I"}, {"wzName", "[B"},
                                                            {"lHeadOff", "I"}, {"lLon", "I"}, {"lLat", "I"}, {"lMatch", "I"}}};

// A search result rebuilt from a Java EXPORESULT.
bool ReadResult(JNIEnv* env, jobject poi, EXPORESULT* r) {
  if (poi == nullptr) return ThrowNull(env, "poi");
  Bound<kResultFields> b(env);
  if (!Bind(env, "EXPORESULT", kResultSpec, b)) return false;
  const auto& f = b.f;
  // Java has no unsigned types, so these fields travel one size wider than the engine keeps them.
  // An out-of-range value is refused instead of wrapped: a cTelLen of 300 would otherwise turn
  // into 44.
  if (!Narrow(env->GetShortField(poi, f[kRArea]), &r->cArea) || !Narrow(env->GetShortField(poi, f[kRClass]), &r->cClass) ||
      !Narrow(env->GetShortField(poi, f[kRTel]), &r->cTelLen) || !Narrow(env->GetIntField(poi, f[kRAddr]), &r->usAddrLen) ||
      !Narrow(env->GetIntField(poi, f[kRInfo]), &r->usInfoLen)) {
    return false;
  }
  LocalRef<jbyteArray> name(env, static_cast<jbyteArray>(env->GetObjectField(poi, f[kRName])));
  std::vector<uint8_t> bytes;
  if (!ReadBytes(env, name.get(), kExpoNameRoom, &bytes)) return false;
  // At most 128 bytes go into the 130-byte name, which the callers pass in zeroed, so the two
  // closing zero bytes remain.
  std::copy(bytes.begin(), bytes.end(), r->wzName.begin());
  r->lHeadOff = env->GetIntField(poi, f[kRHead]);
  r->lLon = env->GetIntField(poi, f[kRLon]);
  r->lLat = env->GetIntField(poi, f[kRLat]);
  r->lMatch = env->GetIntField(poi, f[kRMatch]);
  return true;
}

enum TrResultField { kTName, kTExpo, kTNum, kTDetail, kTrResultFields };
constexpr std::array<FieldSpec, kTrResultFields> kTrResultSpec{
    {{"usTRName", "[B"}, {"stExpo", "[Lcom/pelmora/expo/EXPORESULT;"}, {"cPOINum", "S"}, {"lDetailOff", "I"}}};

// Rebuilds a route from the Java object that a route search handed out. Only the name and
// lDetailOff are read back, since the engine's route record has no other fields.
bool ReadRoute(JNIEnv* env, jobject route, ZEXPOTRRESULT* r) {
  if (route == nullptr) return ThrowNull(env, "route");
  Bound<kTrResultFields> b(env);
  if (!Bind(env, "ZEXPOTRRESULT", kTrResultSpec, b)) return false;
  LocalRef<jbyteArray> name(env, static_cast<jbyteArray>(env->GetObjectField(route, b.f[kTName])));
  std::vector<uint8_t> bytes;
  if (!ReadBytes(env, name.get(), kExpoNameRoom, &bytes)) return false;
  std::copy(bytes.begin(), bytes.end(), r->usTRName.begin());
  r->lDetailOff = env->GetIntField(route, b.f[kTDetail]);
  return true;
}

// Hands a picture list to Java as ZEXPOPICDATA elements and, once the
// holder is set, makes it the current list (the one it replaces is freed).
// Any failure before that keeps the current list and the holder as they
// were.
jint StorePictures(JNIEnv* env, jobject out, ExpoPicList&& pictures) {
  // Same order as the two entries of the table in the Bind call below.
  enum { kLen, kData, kN };
  Bound<kN> b(env);
  if (!Bind(env, "ZEXPOPICDATA", std::array<FieldSpec, kN>{{{"dwPicLen", "I"}, {"ucDataPics", "[B"}}}, b)) return kJniFail;
  const bool ok = StoreElements(env, out, "ZEXPOPICDATA", b, pictures.size(), [&](jobject e, size_t i) {
    const ZEXPOPICDATA& pic = pictures[i];
    env->SetIntField(e, b.f[kLen], pic.dwPicLen);
    // An empty picture keeps its element, so positions in the Java array match the list;
    // ucDataPics stays as the constructor made it.
    if (pic.dwPicLen <= 0) return true;
    LocalRef<jbyteArray> data(env, env->NewByteArray(pic.dwPicLen));
    if (!data) return false;
    // Copies dwPicLen bytes, so ucDataPics must hold at least that many.
    env->SetByteArrayRegion(data.get(), 0, pic.dwPicLen, reinterpret_cast<const jbyte*>(pic.ucDataPics.data()));
    if (env->ExceptionCheck()) return false;
    env->SetObjectField(e, b.f[kData], data.get());
    return !env->ExceptionCheck();
  });
  if (!ok) return kJniFail;
  // Comes last because the lambda above still reads pictures, and because a failure up to here
  // must not cost the current list.
  g_expo_pictures = std::move(pictures);
  return kExpoOk;
}

// Shared by the class, area and route-type calls, whose Java classes differ only in their name and
// in the name of the identifier field. The engine's code is returned as it is when it is not 1, so
// Java can tell -1, not open, from 0. The holder is untouched in that case.
template <typename Getter>
jint StoreNameList(JNIEnv* env, jobject out, const char* cls, const char* idField, Getter get) {
  if (out == nullptr) return NullArgument(env, "out");
  const ZExpoNameData* list = nullptr;
  int32_t count = 0;
  const int32_t rc = get(&list, &count);
  if (rc != kExpoOk) return rc;
  enum { kId, kName, kN };
  Bound<kN> b(env);
  if (!Bind(env, cls, std::array<FieldSpec, kN>{{{idField, "S"}, {"pszName", "[B"}}}, b)) return kJniFail;
  const bool ok = StoreElements(env, out, cls, b, static_cast<size_t>(count), [&](jobject e, size_t i) {
    env->SetShortField(e, b.f[kId], list[i].sId);
    return CopyShortName(env, e, b.f[kName], list[i].name);
  });
  return ok ? kExpoOk : kJniFail;
}

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL Java_com_pelmora_expo_Fairguide_EXPO_1ZInitialize(JNIEnv* env, jobject, jstring dir) {
  return Guarded<jint>(kExpoNotOpen, [&]() -> jint {
    // A null directory is answered with -1 and no exception, unlike the null arguments of the
    // other natives. The pictures held so far are kept, because the list is dropped only once the
    // path has been read.
    if (dir == nullptr) return kExpoNotOpen;
    const locengines::jni::Utf8 d = locengines::jni::ReadString(env, dir);
    if (!d.ok) return kJniFail;
    // The pictures of the guide that was open belong to it, not to the next.
    ExpoPicList().swap(g_expo_pictures);
    return EXPO_ZInitialize(d.text.c_str());
  });
}

JNIEXPORT jint JNICALL Java_com_pelmora_expo_Fairguide_EXPO_1ZChanageLan(JNIEnv*, jobject, jint language) {
  return Guarded<jint>(kJniFail, [&]() -> jint {
    return EXPO_ZChanageLan(language);
  });
}

JNIEXPORT jint JNICALL Java_com_pelmora_expo_Fairguide_EXPO_1ZFinalRelease(JNIEnv*, jobject) {
  return Guarded<jint>(kJniFail, [&]() -> jint {
    // Swapping with a temporary gives the memory back at once, where clear would keep the
    // capacity.
    ExpoPicList().swap(g_expo_pictures);
    return EXPO_ZFinalRelease();
  });
}

// Stores a one-element array, because the holder's wrapper is an array even for a single record.
// Both Java classes are bound before the element is built, since the record contains two arrays of
// coordinates.
JNIEXPORT jint JNICALL Java_com_pelmora_expo_Fairguide_EXPO_1ZGetExpoBase(JNIEnv* env, jobject, jobject out) {
  return Guarded<jint>(kJniFail, [&]() -> jint {
    if (out == nullptr) return NullArgument(env, "out");
    const ZExpoBaseHead* base = nullptr;
    const int32_t rc = EXPO_ZGetExpoBase(&base);
    if (rc != kExpoOk) return rc;
    enum { kClass, kArea, kEntry, kExit, kPois, kLon, kLan, kEntries, kExits, kN };
    Bound<kN> b(env);
    const std::array<FieldSpec, kN> spec{{{"ucClassNum", "S"}, {"ucAreaNum", "S"}, {"ucEntryNum", "S"}, {"ucExitNum", "S"},
                                          {"lPoiCount", "I"}, {"lPosLon", "I"}, {"lPosLan", "I"},
                                          {"stCoordEntry", "[Lcom/pelmora/expo/ExpoCoord;"},
                                          {"stCoordExit", "[Lcom/pelmora/expo/ExpoCoord;"}}};
    Bound<2> coord(env);
    if (!Bind(env, "ZExpoBaseHead", spec, b) ||
        !Bind(env, "ExpoCoord", std::array<FieldSpec, 2>{{{"lLon", "I"}, {"lLan", "I"}}}, coord)) {
      return kJniFail;
    }
    // Builds one coordinate array and sets it on the head. The length comes from the list itself,
    // not from ucEntryNum or ucExitNum, and an empty list leaves the field as the constructor made
    // it.
    auto coords = [&](jobject head, jfieldID field, const std::vector<ExpoCoord>& list) {
      if (list.empty()) return true;
      LocalRef<jobjectArray> array(env, env->NewObjectArray(static_cast<jsize>(list.size()), coord.cls.get(), nullptr));
      if (!array) return false;
      for (size_t i = 0; i < list.size(); ++i) {
        LocalRef<jobject> c(env, env->NewObject(coord.cls.get(), coord.ctor));
        if (!c) return false;
        env->SetIntField(c.get(), coord.f[0], list[i].lLon);
        env->SetIntField(c.get(), coord.f[1], list[i].lLan);
        env->SetObjectArrayElement(array.get(), static_cast<jsize>(i), c.get());
        if (env->ExceptionCheck()) return false;
      }
      env->SetObjectField(head, field, array.get());
      return !env->ExceptionCheck();
    };
    const bool ok = StoreElements(env, out, "ZExpoBaseHead", b, 1, [&](jobject e, size_t) {
      // An unsigned byte is widened to a Java short so that it stays positive: 200 arrives as 200,
      // where a Java byte would show -56.
      env->SetShortField(e, b.f[kClass], base->ucClassNum);
      env->SetShortField(e, b.f[kArea], base->ucAreaNum);
      env->SetShortField(e, b.f[kEntry], base->ucEntryNum);
      env->SetShortField(e, b.f[kExit], base->ucExitNum);
      env->SetIntField(e, b.f[kPois], base->lPoiCount);
      env->SetIntField(e, b.f[kLon], base->lPosLon);
      env->SetIntField(e, b.f[kLan], base->lPosLan);
      return coords(e, b.f[kEntries], base->stCoordEntry) && coords(e, b.f[kExits], base->stCoordExit);
    });
    return ok ? kExpoOk : kJniFail;
  });
}

// Indexes kTxtSpec, in the same order. The table serves both directions: the intro call writes all
// its fields, the intro picture call reads back the two picture fields.
enum TxtField { kXImages, kXName, kXArea, kXCons, kXHis, kXSquare, kXPics, kTxtFields };
constexpr std::array<FieldSpec, kTxtFields> kTxtSpec{{{"usImageNum", "I"}, {"wzName", "[B"}, {"wzAreaInfo", "[B"},
                                                      {"wzConsInfo", "[B"}, {"wzHisInfo", "[B"}, {"wzSquareInfo", "[B"},
                                                      {"dwImagePics", "I"}}};

JNIEXPORT jint JNICALL Java_com_pelmora_expo_Fairguide_EXPO_1ZGetExpoIntro(JNIEnv* env, jobject, jobject out) {
  return Guarded<jint>(kJniFail, [&]() -> jint {
    if (out == nullptr) return NullArgument(env, "out");
    const ZExpoTxtData* intro = nullptr;
    const int32_t rc = EXPO_ZGetExpoIntro(&intro);
    if (rc != kExpoOk) return rc;
    Bound<kTxtFields> b(env);
    if (!Bind(env, "ZExpoTxtData", kTxtSpec, b)) return kJniFail;
    const bool ok = StoreElements(env, out, "ZExpoTxtData", b, 1, [&](jobject e, size_t) {
      env->SetIntField(e, b.f[kXImages], intro->usImageNum);
      env->SetIntField(e, b.f[kXPics], intro->dwImagePics);
      // The && chain stops at the first text that fails, so no further JNI call is made with its
      // exception pending.
      return SetText(env, e, b.f[kXName], intro->wzName) && SetText(env, e, b.f[kXArea], intro->wzAreaInfo) &&
             SetText(env, e, b.f[kXCons], intro->wzConsInfo) && SetText(env, e, b.f[kXHis], intro->wzHisInfo) &&
             SetText(env, e, b.f[kXSquare], intro->wzSquareInfo);
    });
    return ok ? kExpoOk : kJniFail;
  });
}

JNIEXPORT jint JNICALL Java_com_pelmora_expo_Fairguide_EXPO_1ZGetClassName(JNIEnv* env, jobject, jobject out) {
  return Guarded<jint>(kJniFail, [&]() -> jint {
    return StoreNameList(env, out, "ZExpoClassData", "sClassId", EXPO_ZGetClassName);
  });
}

JNIEXPORT jint JNICALL Java_com_pelmora_expo_Fairguide_EXPO_1ZGetAreaName(JNIEnv* env, jobject, jobject out) {
  return Guarded<jint>(kJniFail, [&]() -> jint {
    return StoreNameList(env, out, "ZExpoAreaData", "sAreaId", EXPO_ZGetAreaName);
  });
}

// Reads the whole request before calling the engine, then turns each result into a Java object.
// Those objects are also what the detail and picture calls take back, so the fields written here
// are the ones ReadResult needs.
JNIEXPORT jint JNICALL Java_com_pelmora_expo_Fairguide_EXPO_1ZSearchExpoPOI(JNIEnv* env, jobject, jobject request, jobject out) {
  return Guarded<jint>(kJniFail, [&]() -> jint {
    if (request == nullptr) return NullArgument(env, "request");
    if (out == nullptr) return NullArgument(env, "out");
    enum { kArea, kClass, kKey, kAround, kLon, kLat, kN };
    Bound<kN> q(env);
    const std::array<FieldSpec, kN> spec{{{"cArea", "S"}, {"cClass", "S"}, {"wzKeyWord", "[B"}, {"lAround", "I"}, {"lLon", "I"}, {"lLat", "I"}}};
    if (!Bind(env, "ZEXPOSEARCHINFO", spec, q)) return kJniFail;
    ZEXPOSEARCHINFO info;
    // Refusing a bad number matters here: an area of 256 cut to one byte would become 0, which
    // means all areas.
    if (!Narrow(env->GetShortField(request, q.f[kArea]), &info.cArea) ||
        !Narrow(env->GetShortField(request, q.f[kClass]), &info.cClass)) {
      return kJniFail;
    }
    LocalRef<jbyteArray> key(env, static_cast<jbyteArray>(env->GetObjectField(request, q.f[kKey])));
    // The keyword has no limit of its own, so the largest room is passed; a null wzKeyWord becomes
    // an empty keyword, meaning none.
    if (!ReadBytes(env, key.get(), std::numeric_limits<size_t>::max(), &info.wzKeyWord)) return kJniFail;
    info.lAround = env->GetIntField(request, q.f[kAround]);
    info.lLon = env->GetIntField(request, q.f[kLon]);
    info.lLat = env->GetIntField(request, q.f[kLat]);

    const EXPORESULT* results = nullptr;
    int32_t count = 0;
    const int32_t rc = EXPO_ZSearchExpoPOI(info, &results, &count);
    if (rc != kExpoOk) return rc;
    Bound<kResultFields> b(env);
    if (!Bind(env, "EXPORESULT", kResultSpec, b)) return kJniFail;
    const bool ok = StoreElements(env, out, "EXPORESULT", b, static_cast<size_t>(count), [&](jobject e, size_t i) {
      const EXPORESULT& r = results[i];
      env->SetShortField(e, b.f[kRArea], r.cArea);
      env->SetShortField(e, b.f[kRClass], r.cClass);
      env->SetShortField(e, b.f[kRTel], r.cTelLen);
      // The two 16-bit lengths are Java ints because values above 32767 would turn negative in a
      // short.
      env->SetIntField(e, b.f[kRAddr], r.usAddrLen);
      env->SetIntField(e, b.f[kRInfo], r.usInfoLen);
      env->SetIntField(e, b.f[kRHead], r.lHeadOff);
      env->SetIntField(e, b.f[kRLon], r.lLon);
      env->SetIntField(e, b.f[kRLat], r.lLat);
      env->SetIntField(e, b.f[kRMatch], r.lMatch);
      LocalRef<jbyteArray> name(env, NewBytes(env, r.wzName.data(), r.wzName.size()));
      if (!name) return false;
      env->SetObjectField(e, b.f[kRName], name.get());
      return !env->ExceptionCheck();
    });
    return ok ? kExpoOk : kJniFail;
  });
}

// The poi object is one that a search returned. It is converted back into an engine record, and
// the engine's detail for it goes out as a one-element array.
JNIEXPORT jint JNICALL Java_com_pelmora_expo_Fairguide_EXPO_1ZGetPOIDetail(JNIEnv* env, jobject, jobject poi, jobject out) {
  return Guarded<jint>(kJniFail, [&]() -> jint {
    if (out == nullptr) return NullArgument(env, "out");
    EXPORESULT r;
    if (!ReadResult(env, poi, &r)) return kJniFail;
    const EXPODETAIL* d = nullptr;
    const int32_t rc = EXPO_ZGetPOIDetail(r, &d);
    if (rc != kExpoOk) return rc;
    enum { kImages, kAddr, kTel, kInfo, kLon, kLan, kPics, kN };
    Bound<kN> b(env);
    const std::array<FieldSpec, kN> spec{{{"lImageNum", "I"}, {"wzAddr", "[B"}, {"wzTel", "[B"}, {"wzInfo", "[B"},
                                          {"lLon", "I"}, {"lLan", "I"}, {"dwImagePics", "I"}}};
    if (!Bind(env, "EXPODETAIL", spec, b)) return kJniFail;
    const bool ok = StoreElements(env, out, "EXPODETAIL", b, 1, [&](jobject e, size_t) {
      env->SetIntField(e, b.f[kImages], d->lImageNum);
      env->SetIntField(e, b.f[kLon], d->lLon);
      env->SetIntField(e, b.f[kLan], d->lLan);
      env->SetIntField(e, b.f[kPics], d->dwImagePics);
      return SetText(env, e, b.f[kAddr], d->wzAddr) && SetText(env, e, b.f[kTel], d->wzTel) &&
             SetText(env, e, b.f[kInfo], d->wzInfo);
    });
    return ok ? kExpoOk : kJniFail;
  });
}

// The list is local until StorePictures takes it, so an engine refusal leaves both the holder and
// the current pictures alone.
JNIEXPORT jint JNICALL Java_com_pelmora_expo_Fairguide_EXPO_1ZGetPOIPicData(JNIEnv* env, jobject, jobject poi, jobject out) {
  return Guarded<jint>(kJniFail, [&]() -> jint {
    if (out == nullptr) return NullArgument(env, "out");
    EXPORESULT r;
    if (!ReadResult(env, poi, &r)) return kJniFail;
    ExpoPicList pictures;
    int32_t count = 0;
    const int32_t rc = EXPO_ZGetPOIPicData(r, &pictures, &count);
    if (rc != kExpoOk) return rc;
    return StorePictures(env, out, std::move(pictures));
  });
}

JNIEXPORT jint JNICALL Java_com_pelmora_expo_Fairguide_EXPO_1ZGetExpoInfoPicData(JNIEnv* env, jobject, jobject intro, jobject out) {
  return Guarded<jint>(kJniFail, [&]() -> jint {
    if (intro == nullptr) return NullArgument(env, "intro");
    if (out == nullptr) return NullArgument(env, "out");
    Bound<kTxtFields> b(env);
    if (!Bind(env, "ZExpoTxtData", kTxtSpec, b)) return kJniFail;
    // Only the two picture fields are filled from Java and the texts stay empty. The count is
    // masked here, not range-checked as in ReadResult: 65537 becomes 1 and -1 becomes 65535.
    ZExpoTxtData t;
    // The picture count is a 16-bit field of the guide; only its low bits count.
    t.usImageNum = static_cast<uint16_t>(env->GetIntField(intro, b.f[kXImages]) & 0xffff);
    t.dwImagePics = env->GetIntField(intro, b.f[kXPics]);
    ExpoPicList pictures;
    const int32_t rc = EXPO_ZGetExpoInfoPicData(t, &pictures);
    if (rc != kExpoOk) return rc;
    return StorePictures(env, out, std::move(pictures));
  });
}

JNIEXPORT jint JNICALL Java_com_pelmora_expo_Fairguide_EXPO_1ZFreePicData(JNIEnv*, jobject) {
  return Guarded<jint>(kJniFail, [&]() -> jint {
    // Java passes no list: the one held since the last successful picture call is meant, and its
    // own size is the count.
    return EXPO_ZFreePicData(&g_expo_pictures, static_cast<int32_t>(g_expo_pictures.size()));
  });
}

JNIEXPORT jint JNICALL Java_com_pelmora_expo_Fairguide_EXPO_1ZGetTRtype(JNIEnv* env, jobject, jobject out) {
  return Guarded<jint>(kJniFail, [&]() -> jint {
    return StoreNameList(env, out, "ZExpoTRType", "sTypeId", EXPO_ZGetTRtype);
  });
}

JNIEXPORT jint JNICALL Java_com_pelmora_expo_Fairguide_EXPO_1ZSearchTR(JNIEnv* env, jobject, jobject request, jobject out) {
  return Guarded<jint>(kJniFail, [&]() -> jint {
    if (request == nullptr) return NullArgument(env, "request");
    if (out == nullptr) return NullArgument(env, "out");
    Bound<1> q(env);
    if (!Bind(env, "ZEXPOTRSEARCH", std::array<FieldSpec, 1>{{{"cType", "S"}}}, q)) return kJniFail;
    // The short is widened with its sign, so -1 reaches the engine as -1. No range is checked
    // here.
    const int32_t type = env->GetShortField(request, q.f[0]);
    const ZEXPOTRRESULT* routes = nullptr;
    int32_t count = 0;
    const int32_t rc = EXPO_ZSearchTR(type, &routes, &count);
    if (rc != kExpoOk) return rc;
    Bound<kTrResultFields> b(env);
    if (!Bind(env, "ZEXPOTRRESULT", kTrResultSpec, b)) return kJniFail;
    const bool ok = StoreElements(env, out, "ZEXPOTRRESULT", b, static_cast<size_t>(count), [&](jobject e, size_t i) {
      // This call reports no POIs with a route: the number is set to 0 and stExpo stays as the
      // constructor made it.
      env->SetShortField(e, b.f[kTNum], 0);
      env->SetIntField(e, b.f[kTDetail], routes[i].lDetailOff);
      LocalRef<jbyteArray> name(env, NewBytes(env, routes[i].usTRName.data(), routes[i].usTRName.size()));
      if (!name) return false;
      env->SetObjectField(e, b.f[kTName], name.get());
      return !env->ExceptionCheck();
    });
    return ok ? kExpoOk : kJniFail;
  });
}

JNIEXPORT jint JNICALL Java_com_pelmora_expo_Fairguide_EXPO_1ZSearchTRDetail(JNIEnv* env, jobject, jobject route, jobject out) {
  return Guarded<jint>(kJniFail, [&]() -> jint {
    if (out == nullptr) return NullArgument(env, "out");
    ZEXPOTRRESULT r;
    if (!ReadRoute(env, route, &r)) return kJniFail;
    const ZEXPOTRDETAIL* d = nullptr;
    const int32_t rc = EXPO_ZSearchTRDetail(r, &d);
    if (rc != kExpoOk) return rc;
    // Follows the order of the table below, not that of the engine record, which has usParty
    // before usPOI. Moving an entry means moving it in both the enum and the table, or a text
    // lands in the wrong Java field.
    enum { kEntry, kInfo, kTime, kEat, kPoi, kParty, kImages, kPics, kN };
    Bound<kN> b(env);
    const std::array<FieldSpec, kN> spec{{{"usEntryExit", "[B"}, {"usInfo", "[B"}, {"usTime", "[B"}, {"usEatery", "[B"},
                                          {"usPOI", "[B"}, {"usParty", "[B"}, {"usImageNum", "I"}, {"dwImagePics", "I"}}};
    if (!Bind(env, "ZEXPOTRDETAIL", spec, b)) return kJniFail;
    const bool ok = StoreElements(env, out, "ZEXPOTRDETAIL", b, 1, [&](jobject e, size_t) {
      env->SetIntField(e, b.f[kImages], d->usImageNum);
      env->SetIntField(e, b.f[kPics], d->dwImagePics);
      return SetText(env, e, b.f[kEntry], d->usEntryExit) && SetText(env, e, b.f[kInfo], d->usInfo) &&
             SetText(env, e, b.f[kTime], d->usTime) && SetText(env, e, b.f[kEat], d->usEatery) &&
             SetText(env, e, b.f[kPoi], d->usPOI) && SetText(env, e, b.f[kParty], d->usParty);
    });
    return ok ? kExpoOk : kJniFail;
  });
}

// Works as the POI picture call does, with a route as the key. Its pictures replace those of an
// earlier POI or intro call, since one list is held for all three.
JNIEXPORT jint JNICALL Java_com_pelmora_expo_Fairguide_EXPO_1ZGetTRPicData(JNIEnv* env, jobject, jobject route, jobject out) {
  return Guarded<jint>(kJniFail, [&]() -> jint {
    if (out == nullptr) return NullArgument(env, "out");
    ZEXPOTRRESULT r;
    if (!ReadRoute(env, route, &r)) return kJniFail;
    ExpoPicList pictures;
    int32_t count = 0;
    const int32_t rc = EXPO_ZGetTRPicData(r, &pictures, &count);
    if (rc != kExpoOk) return rc;
    return StorePictures(env, out, std::move(pictures));
  });
}

}  // extern "C"
