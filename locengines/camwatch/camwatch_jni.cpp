// Java natives of com.pelmora.dog.Camwatch: a thin adapter over the engine.
// Every JNI lookup is checked; on failure the native returns its failure
// value with the Java exception left pending and makes no further JNI call.
// No C++ exception leaves a native: each body runs behind the shared
// barrier, which answers the native's failure value.
#include <jni.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "com_pelmora_dog_Camwatch.h"
#include "locengines/camwatch/dspoi.h"
#include "locengines/camwatch/search.h"
#include "locengines/common/jni_util.h"

namespace {

using camwatch::DSPPOI;

using locengines::jni::Guarded;
using locengines::jni::LocalRef;
using locengines::jni::ReadString;
using locengines::jni::ThrowNull;
using locengines::jni::Utf8;

// FindPkgClass and ObjSig both build on this prefix, so moving the Java classes means changing
// this string and the names of the exported natives below.
constexpr const char* kPkg = "com/pelmora/dog/";

// Returns a raw local reference that the caller has to own, or null with the exception of
// FindClass pending. The name takes slashes and no "L...;" wrapping: "DSPPOI" becomes
// com/pelmora/dog/DSPPOI.
jclass FindPkgClass(JNIEnv* env, const char* name) { return env->FindClass((std::string(kPkg) + name).c_str()); }

// A field descriptor, unlike the plain name FindClass takes: "SafeData" gives
// "Lcom/pelmora/dog/SafeData;". Callers put "[" in front for an array of the class.
std::string ObjSig(const char* name) { return std::string("L") + kPkg + name + ";"; }

// --- DSPPOI <-> record ---

struct DspPoiIds {
  // Fields of DSPPOI itself: stPH refers to the nested DSPoiHead object and the other three to
  // byte arrays.
  jfieldID stPH, szName, szAreaName, szDateTime;
  // Fields of DSPoiHead. They have to be used with the object read from stPH, since JNI leaves a
  // field ID applied to an object of another class undefined.
  jfieldID ucLength, ucFlag, usType, usAngle, usSpeed, lLon, lLat;
  // The no-argument constructor of DSPPOI. DSP_GetData creates its objects with it, but the lookup
  // needs it for storing and deleting too.
  jmethodID ctor;
};

// Resolves the IDs afresh for each call, so nothing is cached that could outlive the class. On
// false an exception is pending and ids may be half filled, so the caller must not use it. Callers
// that don't need the class pass null for poiClassOut.
bool LookupDspPoi(JNIEnv* env, DspPoiIds& ids, jclass* poiClassOut) {
  jclass poi = FindPkgClass(env, "DSPPOI");
  if (poi == nullptr) return false;
  LocalRef<jclass> poiRef(env, poi);
  jclass head = FindPkgClass(env, "DSPoiHead");
  if (head == nullptr) return false;
  LocalRef<jclass> headRef(env, head);
  // The descriptor is held as a std::string because ObjSig returns a temporary; a const char* to
  // it would dangle once the table is built.
  struct F {
    jfieldID* id;
    jclass cls;
    const char* name;
    std::string sig;
  };
  const F fields[] = {
      {&ids.stPH, poi, "stPH", ObjSig("DSPoiHead")}, {&ids.szName, poi, "szName", "[B"},
      {&ids.szAreaName, poi, "szAreaName", "[B"},    {&ids.szDateTime, poi, "szDateTime", "[B"},
      {&ids.ucLength, head, "ucLength", "S"},        {&ids.ucFlag, head, "ucFlag", "S"},
      {&ids.usType, head, "usType", "I"},            {&ids.usAngle, head, "usAngle", "I"},
      {&ids.usSpeed, head, "usSpeed", "I"},          {&ids.lLon, head, "lLon", "I"},
      {&ids.lLat, head, "lLat", "I"},
  };
  // Each descriptor must match the Java declaration exactly. The unsigned 8-bit members are
  // declared short ("S") and the 16-bit ones int ("I") in Java, which keeps their full range
  // without a sign.
  for (const F& f : fields) {
    *f.id = env->GetFieldID(f.cls, f.name, f.sig.c_str());
    // Stops at the first miss, because GetFieldID has then left NoSuchFieldError pending and a
    // further lookup is not allowed.
    if (*f.id == nullptr) return false;
  }
  ids.ctor = env->GetMethodID(poi, "<init>", "()V");
  if (ids.ctor == nullptr) return false;
  // poiRef gives up its own reference on return, so the caller gets a second one, which it has to
  // release.
  if (poiClassOut != nullptr) *poiClassOut = static_cast<jclass>(env->NewLocalRef(poi));
  return true;
}

// Copies min(array length, field size) bytes between a Java array and a field.
template <size_t N>
bool ReadBytes(JNIEnv* env, jobject obj, jfieldID id, std::array<uint8_t, N>& field) {
  // A null array in the Java object is not an error: the field is then all zeros and the read
  // succeeds.
  LocalRef<jbyteArray> arr(env, static_cast<jbyteArray>(env->GetObjectField(obj, id)));
  // Cleared first so that a short array leaves no old bytes behind it: a 10-byte array gives those
  // 10 bytes and N - 10 zeros.
  field.fill(0);
  if (!arr) return true;
  // The smaller length bounds both sides: a longer Java array is cut at N and a shorter one is not
  // read past its end.
  const jsize n = std::min<jsize>(env->GetArrayLength(arr.get()), static_cast<jsize>(N));
  env->GetByteArrayRegion(arr.get(), 0, n, reinterpret_cast<jbyte*>(field.data()));
  return !env->ExceptionCheck();
}

// Fills the array the Java object already holds instead of making a new one. Without an array the
// text is skipped, a shorter array gets the first part of it, and a longer one keeps its own bytes
// beyond N.
template <size_t N>
bool WriteBytes(JNIEnv* env, jobject obj, jfieldID id, const std::array<uint8_t, N>& field) {
  LocalRef<jbyteArray> arr(env, static_cast<jbyteArray>(env->GetObjectField(obj, id)));
  if (!arr) return true;
  const jsize n = std::min<jsize>(env->GetArrayLength(arr.get()), static_cast<jsize>(N));
  env->SetByteArrayRegion(arr.get(), 0, n, reinterpret_cast<const jbyte*>(field.data()));
  return !env->ExceptionCheck();
}

// Copies the whole Java object into p before the engine is called, so a failed read changes
// nothing in the store. After false, p may be partly filled and an exception is pending.
bool ReadDspPoi(JNIEnv* env, jobject obj, DSPPOI& p) {
  if (obj == nullptr) return ThrowNull(env, "DSPPOI");
  DspPoiIds ids{};
  if (!LookupDspPoi(env, ids, nullptr)) return false;
  LocalRef<jobject> head(env, env->GetObjectField(obj, ids.stPH));
  if (!head) return ThrowNull(env, "DSPPOI.stPH");
  // The casts keep the low bits without a range check: a Java ucLength of 300 arrives as 44, and a
  // usType of 65539 as 3.
  p.ucLength = static_cast<uint8_t>(env->GetShortField(head.get(), ids.ucLength));
  p.ucFlag = static_cast<uint8_t>(env->GetShortField(head.get(), ids.ucFlag));
  p.usType = static_cast<uint16_t>(env->GetIntField(head.get(), ids.usType));
  p.usAngle = static_cast<uint16_t>(env->GetIntField(head.get(), ids.usAngle));
  p.usSpeed = static_cast<uint16_t>(env->GetIntField(head.get(), ids.usSpeed));
  p.lLon = env->GetIntField(head.get(), ids.lLon);
  p.lLat = env->GetIntField(head.get(), ids.lLat);
  // The chain stops at the first failure, so no array is read while an exception is pending.
  return ReadBytes(env, obj, ids.szName, p.szName) && ReadBytes(env, obj, ids.szAreaName, p.szAreaName) &&
         ReadBytes(env, obj, ids.szDateTime, p.szDateTime);
}

// The reverse of ReadDspPoi. The IDs come in from the caller so that one lookup serves a whole
// list of records.
bool FillDspPoi(JNIEnv* env, const DspPoiIds& ids, jobject obj, const DSPPOI& p) {
  // The head is not created here: the Java constructor of DSPPOI has to have set stPH, otherwise
  // the call throws.
  LocalRef<jobject> head(env, env->GetObjectField(obj, ids.stPH));
  if (!head) return ThrowNull(env, "DSPPOI.stPH");
  env->SetShortField(head.get(), ids.ucLength, static_cast<jshort>(p.ucLength));
  env->SetShortField(head.get(), ids.ucFlag, static_cast<jshort>(p.ucFlag));
  // Unsigned 16-bit values widen to jint, so 65535 stays 65535 in Java.
  env->SetIntField(head.get(), ids.usType, p.usType);
  env->SetIntField(head.get(), ids.usAngle, p.usAngle);
  env->SetIntField(head.get(), ids.usSpeed, p.usSpeed);
  env->SetIntField(head.get(), ids.lLon, p.lLon);
  env->SetIntField(head.get(), ids.lLat, p.lLat);
  return WriteBytes(env, obj, ids.szName, p.szName) && WriteBytes(env, obj, ids.szAreaName, p.szAreaName) &&
         WriteBytes(env, obj, ids.szDateTime, p.szDateTime);
}

// --- the around list handed to Java ---

// The around list as a new MarkSafeData array for out.msd (whose field id
// goes to *msdFieldOut); null, with the Java exception pending, when it
// cannot be built. Nothing is stored into out here.
jobjectArray BuildAround(JNIEnv* env, jobject out, const std::vector<camwatch::MarkSafeData>& around,
                         jfieldID* msdFieldOut) {
  if (out == nullptr) {
    ThrowNull(env, "wrapperMarkSafeData");
    return nullptr;
  }
  // The class comes from the object passed in, so the wrapper's name is not needed; what counts is
  // that it has a field msd of type MarkSafeData[].
  LocalRef<jclass> wrapper(env, env->GetObjectClass(out));
  jfieldID msdField = env->GetFieldID(wrapper.get(), "msd", ("[" + ObjSig("MarkSafeData")).c_str());
  if (msdField == nullptr) return nullptr;
  jclass markRaw = FindPkgClass(env, "MarkSafeData");
  if (markRaw == nullptr) return nullptr;
  LocalRef<jclass> mark(env, markRaw);
  jclass sdRaw = FindPkgClass(env, "SafeData");
  if (sdRaw == nullptr) return nullptr;
  LocalRef<jclass> sd(env, sdRaw);
  jmethodID ctor = env->GetMethodID(mark.get(), "<init>", "()V");
  if (ctor == nullptr) return nullptr;
  jfieldID sdField = env->GetFieldID(mark.get(), "sd", ObjSig("SafeData").c_str());
  if (sdField == nullptr) return nullptr;
  jfieldID distance = env->GetFieldID(mark.get(), "distance", "I");
  if (distance == nullptr) return nullptr;
  jfieldID kind = env->GetFieldID(sd.get(), "Kind", "B");
  if (kind == nullptr) return nullptr;
  jfieldID speed = env->GetFieldID(sd.get(), "Speed", "B");
  if (speed == nullptr) return nullptr;
  jfieldID angle = env->GetFieldID(sd.get(), "Angle", "S");
  if (angle == nullptr) return nullptr;
  jfieldID lon = env->GetFieldID(sd.get(), "CamXLon", "I");
  if (lon == nullptr) return nullptr;
  jfieldID lat = env->GetFieldID(sd.get(), "CamYLat", "I");
  if (lat == nullptr) return nullptr;

  // The elements start as null and are filled one by one below; the caller sees the array only if
  // every element succeeded.
  LocalRef<jobjectArray> arr(env, env->NewObjectArray(static_cast<jsize>(around.size()), mark.get(), nullptr));
  if (!arr) return nullptr;
  for (size_t i = 0; i < around.size(); ++i) {
    // m and s are dropped at the end of each pass, so the number of live local references does not
    // grow with the length of the list.
    LocalRef<jobject> m(env, env->NewObject(mark.get(), ctor));
    if (!m) return nullptr;
    // The nested SafeData is expected from the MarkSafeData constructor; it is filled in place and
    // not replaced.
    LocalRef<jobject> s(env, env->GetObjectField(m.get(), sdField));
    if (!s) {
      ThrowNull(env, "MarkSafeData.sd");
      return nullptr;
    }
    const auto& a = around[i];
    // A Java byte is signed: 120 arrives unchanged, but 200 arrives as -56, and the Java side has
    // to mask it with 0xFF to get 200 back.
    env->SetByteField(s.get(), kind, static_cast<jbyte>(a.sd.Kind));
    env->SetByteField(s.get(), speed, static_cast<jbyte>(a.sd.Speed));
    env->SetShortField(s.get(), angle, a.sd.Angle);
    // The position fields have other names in Java: lon goes to CamXLon and lat to CamYLat.
    env->SetIntField(s.get(), lon, a.sd.lon);
    env->SetIntField(s.get(), lat, a.sd.lat);
    env->SetIntField(m.get(), distance, a.distance);
    env->SetObjectArrayElement(arr.get(), static_cast<jsize>(i), m.get());
    if (env->ExceptionCheck()) return nullptr;
  }
  *msdFieldOut = msdField;
  // Ownership passes to the caller; returning arr.get() would hand out a reference that arr
  // deletes on the way out.
  return arr.release();
}

}  // namespace

extern "C" {

// "_1" is JNI's escape for an underscore, so the Java method is SEK_Initialize. A null string
// reaches the engine as a null pointer, while a string that could not be read returns 0 without
// calling it.
JNIEXPORT jint JNICALL Java_com_pelmora_dog_Camwatch_SEK_1Initialize(JNIEnv* env, jobject, jstring dir) {
  return Guarded<jint>(0, [&]() -> jint {
    const Utf8 d = ReadString(env, dir);
    if (!d.ok) return 0;
    return camwatch::SEK_Initialize(d.isNull ? nullptr : d.text.c_str());
  });
}

JNIEXPORT jint JNICALL Java_com_pelmora_dog_Camwatch_SEK_1Final(JNIEnv*, jobject) {
  return Guarded<jint>(0, [&]() -> jint {
    return camwatch::SEK_Final();
  });
}

JNIEXPORT jint JNICALL Java_com_pelmora_dog_Camwatch_SEK_1SetClientType(JNIEnv*, jobject, jint value) {
  return Guarded<jint>(0, [&]() -> jint {
    return camwatch::SEK_SetClientType(value);
  });
}

JNIEXPORT jint JNICALL Java_com_pelmora_dog_Camwatch_SEK_1GetEVersion(JNIEnv*, jobject) {
  return Guarded<jint>(0, [&]() -> jint {
    // The engine call takes two text buffers, but Java gets just the returned number and both
    // texts are dropped.
    char version[camwatch::kVersionSize];
    char copy[camwatch::kVersionSize];
    return camwatch::SEK_GetEVersion(version, copy);
  });
}

// Returns 1 when a text was copied. A 0 means either no text or a failure; a pending exception
// marks a failed Java access. The around list is delivered independently of the text, so count and
// around can be filled although the result is 0.
JNIEXPORT jint JNICALL Java_com_pelmora_dog_Camwatch_SEK_1SearchInDataWithString(
    JNIEnv* env, jobject, jint lon, jint lat, jshort heading, jdouble speed, jintArray count, jint mode,
    jbyteArray text, jobject /*alerts: not used by the application*/, jobject around) {
  return Guarded<jint>(0, [&]() -> jint {
    camwatch::SearchOutput out;
    const int32_t texts = camwatch::SEK_SearchInDataWithString(lon, lat, heading, speed, mode, out);
    // Everything that can fail without a Java array to blame comes first,
    // so such a failure writes nothing.
    const jint n = out.aroundCount;
    jfieldID msd = nullptr;
    LocalRef<jobjectArray> list(env, nullptr);
    // With no points, around is not touched: it may be null, and its msd keeps the list of an
    // earlier search. Java has to go by count.
    if (n > 0) {
      list.reset(BuildAround(env, around, out.around, &msd));
      if (!list) return 0;
    }
    if (count == nullptr) return ThrowNull(env, "count");
    // An empty count array raises ArrayIndexOutOfBoundsException here, before text or around has
    // changed.
    env->SetIntArrayRegion(count, 0, 1, &n);
    if (env->ExceptionCheck()) return 0;
    if (texts > 0) {
      if (text == nullptr) return ThrowNull(env, "text");
      // Copies the first text at its full fixed size without clamping, so a Java array shorter
      // than kTextSize raises an exception. By then count is already written, but the list is not
      // attached.
      env->SetByteArrayRegion(text, 0, camwatch::kTextSize, reinterpret_cast<const jbyte*>(out.texts[0].data()));
      if (env->ExceptionCheck()) return 0;
    }
    // Attached last, so that after any failure above around still holds its previous list.
    if (list) env->SetObjectField(around, msd, list.get());
    return texts > 0 ? 1 : 0;
  });
}

JNIEXPORT jint JNICALL Java_com_pelmora_dog_Camwatch_DSP_1Init(JNIEnv* env, jobject, jstring dir) {
  return Guarded<jint>(0, [&]() -> jint {
    const Utf8 d = ReadString(env, dir);
    if (!d.ok) return 0;
    return camwatch::DSP_Init(d.isNull ? nullptr : d.text.c_str());
  });
}

JNIEXPORT jint JNICALL Java_com_pelmora_dog_Camwatch_DSP_1Release(JNIEnv*, jobject) {
  return Guarded<jint>(0, [&]() -> jint {
    return camwatch::DSP_Release();
  });
}

JNIEXPORT jint JNICALL Java_com_pelmora_dog_Camwatch_DSP_1WriteAllData(JNIEnv*, jobject) {
  return Guarded<jint>(0, [&]() -> jint {
    return camwatch::DSP_WriteAllData();
  });
}

JNIEXPORT jint JNICALL Java_com_pelmora_dog_Camwatch_DSP_1SetLangType(JNIEnv*, jobject, jint value) {
  return Guarded<jint>(0, [&]() -> jint {
    return camwatch::DSP_SetLangType(value);
  });
}

JNIEXPORT jint JNICALL Java_com_pelmora_dog_Camwatch_DSP_1StorePOI(JNIEnv* env, jobject, jobject poi, jint writeNow) {
  return Guarded<jint>(0, [&]() -> jint {
    DSPPOI p;
    if (!ReadDspPoi(env, poi, p)) return 0;
    return camwatch::DSP_StorePOI(p, writeNow);
  });
}

// The store compares just lLon and lLat when deleting, but the whole object is read first, so a
// null stPH fails here too.
JNIEXPORT jint JNICALL Java_com_pelmora_dog_Camwatch_DSP_1DeletePOI(JNIEnv* env, jobject, jobject poi, jint writeNow) {
  return Guarded<jint>(0, [&]() -> jint {
    DSPPOI p;
    if (!ReadDspPoi(env, poi, p)) return 0;
    return camwatch::DSP_DeletePOI(p, writeNow);
  });
}

JNIEXPORT jint JNICALL Java_com_pelmora_dog_Camwatch_DSP_1GetData(JNIEnv* env, jobject, jobject out, jint reload) {
  return Guarded<jint>(0, [&]() -> jint {
    int32_t n = 0;
    // Points into the engine's own array, not at a copy. It is valid only until the store is
    // released, so the records are copied to Java before returning.
    const DSPPOI* records = nullptr;
    const int32_t result = camwatch::DSP_GetData(&n, &records, reload);
    // A failed reload ends here with out unchanged, even though the engine still holds records in
    // memory.
    if (result != 1) return result;
    if (out == nullptr) return ThrowNull(env, "wrapperDSPPOI");
    LocalRef<jclass> wrapper(env, env->GetObjectClass(out));
    jfieldID field = env->GetFieldID(wrapper.get(), "wrapperdp", ("[" + ObjSig("DSPPOI")).c_str());
    if (field == nullptr) return 0;
    DspPoiIds ids{};
    jclass poiRaw = nullptr;
    if (!LookupDspPoi(env, ids, &poiRaw)) return 0;
    LocalRef<jclass> poiClass(env, poiRaw);
    // An empty store gives an array of length 0, not null.
    LocalRef<jobjectArray> arr(env, env->NewObjectArray(n, poiClass.get(), nullptr));
    if (!arr) return 0;
    for (int32_t i = 0; i < n; ++i) {
      LocalRef<jobject> obj(env, env->NewObject(poiClass.get(), ids.ctor));
      if (!obj) return 0;
      if (!FillDspPoi(env, ids, obj.get(), records[i])) return 0;
      env->SetObjectArrayElement(arr.get(), i, obj.get());
      if (env->ExceptionCheck()) return 0;
    }
    // Stored after the last element is filled, so Java does not see a partly built list.
    env->SetObjectField(out, field, arr.get());
    return 1;
  });
}

// Fails with -1 rather than 0, because 0 is the index of the first record.
JNIEXPORT jint JNICALL Java_com_pelmora_dog_Camwatch_DSP_1GetSoundPOI(JNIEnv* env, jobject, jobject search,
                                                                    jobject /*points: not used*/, jbyteArray text) {
  return Guarded<jint>(-1, [&]() -> jint {
    if (search == nullptr) {
      ThrowNull(env, "DSPSearch");
      return -1;
    }
    LocalRef<jclass> cls(env, env->GetObjectClass(search));
    jfieldID angle = env->GetFieldID(cls.get(), "usAngle", "I");
    if (angle == nullptr) return -1;
    jfieldID speed = env->GetFieldID(cls.get(), "usSpeed", "I");
    if (speed == nullptr) return -1;
    jfieldID lon = env->GetFieldID(cls.get(), "lLon", "I");
    if (lon == nullptr) return -1;
    jfieldID lat = env->GetFieldID(cls.get(), "lLat", "I");
    if (lat == nullptr) return -1;
    camwatch::DSPSearch s;
    // Keeps the low 16 bits, so -1 from Java arrives as 65535.
    s.usAngle = static_cast<uint16_t>(env->GetIntField(search, angle));
    s.usSpeed = static_cast<uint16_t>(env->GetIntField(search, speed));
    s.lLon = env->GetIntField(search, lon);
    s.lLat = env->GetIntField(search, lat);
    // Starts empty because the engine writes a text only when it picks a point; the first byte
    // then tells whether there is anything to copy.
    char buffer[camwatch::kDspTextSize] = {};
    const int32_t index = camwatch::DSP_GetSoundPOI(s, nullptr, nullptr, buffer);
    if (buffer[0] != '\0') {
      if (text == nullptr) {
        ThrowNull(env, "text");
        return -1;
      }
      const jsize n = std::min<jsize>(env->GetArrayLength(text), camwatch::kDspTextSize);
      // A short array gets a cut text instead of an exception. In a longer one, the zeros after
      // the text overwrite what an earlier, longer announcement left in the copied range.
      env->SetByteArrayRegion(text, 0, n, reinterpret_cast<const jbyte*>(buffer));
      if (env->ExceptionCheck()) return -1;
    }
    return index;
  });
}

}  // extern "C"
