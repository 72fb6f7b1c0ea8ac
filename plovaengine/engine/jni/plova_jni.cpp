// The natives of com.example.PlovaEngine: a thin adapter over CPlovaEngine.
#include <jni.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "com_example_PlovaEngine.h"
#include "engine_factory.h"
#include "jni_util.h"
#include "plova_engine.h"

namespace plova::jni {
namespace {

// Java holds an int; it names an engine in this table, never an address.
class EngineTable {
 public:
  // Hands out numbers from 1 upwards and returns to 1 after kMaxHandle, skipping those still in
  // use. Zero is never issued, which lets DoNew return it for failure.
  jint Add(std::shared_ptr<CPlovaEngine> engine) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (;;) {
      const jint h = next_;
      next_ = next_ >= kMaxHandle ? 1 : next_ + 1;
      if (engines_.find(h) == engines_.end()) {
        engines_.emplace(h, std::move(engine));
        return h;
      }
    }
  }
  // Returns a shared owner, so an engine found here outlives a Remove on another thread until the
  // running call ends. The lock covers the lookup only, not the work done with the engine.
  std::shared_ptr<CPlovaEngine> Find(jint handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = engines_.find(handle);
    return it == engines_.end() ? nullptr : it->second;
  }
  std::shared_ptr<CPlovaEngine> Remove(jint handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = engines_.find(handle);
    if (it == engines_.end()) return nullptr;
    // Moved out before the erase so that the engine's destructor, if this was the last owner, runs
    // in the caller after the table lock is released.
    auto engine = std::move(it->second);
    engines_.erase(it);
    return engine;
  }

 private:
  static constexpr jint kMaxHandle = 0x7FFFFFFF;
  std::mutex mutex_;
  std::unordered_map<jint, std::shared_ptr<CPlovaEngine>> engines_;
  jint next_ = 1;
};

// A function-local static is built on first use, and the language makes that initialisation
// thread-safe.
EngineTable& Engines() {
  static EngineTable table;
  return table;
}

// Ties a Java field name to the matching record member, so reading and writing loop over the same
// table and cannot drift apart.
struct ShortField {
  const char* name;
  int16_t PlovaEngineInfo::*member;
};
// The position here is also the index into the looked-up field ids. An entry added here needs a
// Java field of that name with type short; otherwise the lookup fails and no record can be read or
// written.
constexpr ShortField kInfoFields[] = {
    {"nWidth", &PlovaEngineInfo::nWidth},       {"nHeight", &PlovaEngineInfo::nHeight},
    {"nInFmt", &PlovaEngineInfo::nInFmt},       {"nInFPS", &PlovaEngineInfo::nInFPS},
    {"nOutFmt", &PlovaEngineInfo::nOutFmt},     {"nOSType", &PlovaEngineInfo::nOSType},
    {"nCPUType", &PlovaEngineInfo::nCPUType},   {"nCPUSpeed", &PlovaEngineInfo::nCPUSpeed},
    {"nNetType", &PlovaEngineInfo::nNetType},   {"nNetKbps", &PlovaEngineInfo::nNetKbps},
    {"nMTUSize", &PlovaEngineInfo::nMTUSize},   {"nFlag", &PlovaEngineInfo::nFlag},
};

// Field ids of one object's class; false (exception pending) when one is missing.
template <size_t N>
bool LookUpFields(JNIEnv* env, jobject object, const char* const* names, const char* signature,
                  jfieldID (&ids)[N]) {
  LocalRef<jclass> cls(env, env->GetObjectClass(object));
  if (!cls || env->ExceptionCheck()) return false;
  for (size_t i = 0; i < N; ++i) {
    ids[i] = env->GetFieldID(cls.get(), names[i], signature);
    // A missing field leaves a Java exception pending, and further lookups are not allowed in that
    // state, so the loop stops at once.
    if (ids[i] == nullptr || env->ExceptionCheck()) return false;
  }
  return true;
}

constexpr size_t kInfoFieldCount = std::size(kInfoFields);
using InfoFieldIds = jfieldID[kInfoFieldCount];

bool InfoFieldIdsOf(JNIEnv* env, jobject object, InfoFieldIds& ids) {
  const char* names[kInfoFieldCount];
  for (size_t i = 0; i < kInfoFieldCount; ++i) names[i] = kInfoFields[i].name;
  return LookUpFields(env, object, names, "S", ids);
}

// The object must not be null; the natives test that before calling. The ids are resolved in full
// before the first member is written, so a failed lookup leaves the record untouched.
bool ReadEngineInfo(JNIEnv* env, jobject object, PlovaEngineInfo* info) {
  InfoFieldIds ids;
  if (!InfoFieldIdsOf(env, object, ids)) return false;
  for (size_t i = 0; i < kInfoFieldCount; ++i) info->*kInfoFields[i].member = env->GetShortField(object, ids[i]);
  return true;
}

// Mirror of ReadEngineInfo: the Java object is changed only after the ids of its fields have been
// found.
bool WriteEngineInfo(JNIEnv* env, jobject object, const PlovaEngineInfo& info) {
  InfoFieldIds ids;
  if (!InfoFieldIdsOf(env, object, ids)) return false;
  for (size_t i = 0; i < kInfoFieldCount; ++i) env->SetShortField(object, ids[i], info.*kInfoFields[i].member);
  return true;
}

bool ReadVideoFormat(JNIEnv* env, jobject object, VideoFormat* format) {
  // The order of names fixes what ids[0] to ids[3] mean below, and the size of ids tells
  // LookUpFields how many names to read.
  const char* const names[] = {"iWidth", "iHeight", "iFormat", "iTsMS"};
  jfieldID ids[4];
  if (!LookUpFields(env, object, names, "I", ids)) return false;
  format->iWidth = env->GetIntField(object, ids[0]);
  format->iHeight = env->GetIntField(object, ids[1]);
  format->iFormat = env->GetIntField(object, ids[2]);
  format->iTsMS = env->GetIntField(object, ids[3]);
  return true;
}

// One native call's way to the Java callback's DataNotify.
struct JavaCallback {
  // Valid only on the thread that made the native call, so this struct must not be used from
  // another thread or kept after the call returns.
  JNIEnv* env;
  jobject target;
  // Filled in by the first SendToJava and reused for later packets of the same native call.
  jmethodID method = nullptr;
};

// The notifier function behind INetNotifier: copies one packet into a new Java array and calls
// DataNotify(byte[], int) on the target. False means the packet was not delivered or the callback
// threw.
bool SendToJava(void* context, const uint8_t* data, int length) {
  auto* cb = static_cast<JavaCallback*>(context);
  JNIEnv* env = cb->env;
  // After one callback has thrown, later packets in the same call are refused here, because Java
  // must not be called with an exception pending.
  if (env == nullptr || env->ExceptionCheck() || length < 0) return false;
  if (cb->method == nullptr) {
    LocalRef<jclass> cls(env, env->GetObjectClass(cb->target));
    if (!cls || env->ExceptionCheck()) return false;
    cb->method = env->GetMethodID(cls.get(), "DataNotify", "([BI)V");
    if (cb->method == nullptr || env->ExceptionCheck()) return false;
  }
  // One array is created per packet. Releasing it at scope end keeps the local reference count
  // from growing with the number of packets sent in one native call.
  LocalRef<jbyteArray> array(env, env->NewByteArray(length));
  if (!array || env->ExceptionCheck()) return false;
  env->SetByteArrayRegion(array.get(), 0, length, reinterpret_cast<const jbyte*>(data));
  env->CallVoidMethod(cb->target, cb->method, array.get(), static_cast<jint>(length));
  // The exception is reported but not cleared, so it surfaces in Java once the native returns.
  return !env->ExceptionCheck();
}

// A null Java callback becomes an empty notifier. Otherwise the result holds the address of cb, so
// cb must stay alive for as long as the engine may use the notifier.
INetNotifier NotifierFor(JavaCallback* cb) {
  return cb->target == nullptr ? INetNotifier{} : INetNotifier{cb, SendToJava};
}

// A length the caller claims must lie within its array.
bool LengthFits(JNIEnv* env, jbyteArray array, jint length) {
  // A null array has length 0 here, so it fits only a claimed length of 0.
  return length >= 0 && length <= ArrayLength(env, array);
}

// No C++ exception may cross into the JVM: an allocation that fails deep in
// the engine comes back as the out-of-memory result.
template <typename F>
jint Guarded(F&& f) noexcept {
  try {
    return f();
  } catch (...) {
    // Whatever the type of the exception, Java sees this one code.
    return kNoMemory;
  }
}

// For natives without a result: an exception ends the work and is dropped, as there is no return
// value to carry it.
template <typename F>
void GuardedVoid(F&& f) noexcept {
  try {
    f();
  } catch (...) {
  }
}

}  // namespace

// Capability record <-> Java object; the natives move the record as bytes.
bool GetPlovaInfo(JNIEnv* env, jobject object, PlovaInfo* info) {
  // The order of both name lists must match the indices used below; SetPlovaInfo repeats the same
  // lists and has to change along with them.
  const char* const ints[] = {"nVersion", "nVFlags", "nAFlags"};
  const char* const shorts[] = {"nVCodec", "nSizeFormat", "nACodec", "nAudioFormat", "nNetLevel", "nCPULevel"};
  jfieldID i[3];
  jfieldID s[6];
  // The second lookup is skipped when the first fails, so no JNI lookup runs with its exception
  // pending. Returning here leaves info unchanged.
  if (object == nullptr || !LookUpFields(env, object, ints, "I", i) || !LookUpFields(env, object, shorts, "S", s)) {
    return false;
  }
  info->nVersion = env->GetIntField(object, i[0]);
  info->nVFlags = env->GetIntField(object, i[1]);
  info->nAFlags = env->GetIntField(object, i[2]);
  info->nVCodec = env->GetShortField(object, s[0]);
  info->nSizeFormat = env->GetShortField(object, s[1]);
  info->nACodec = env->GetShortField(object, s[2]);
  info->nAudioFormat = env->GetShortField(object, s[3]);
  info->nNetLevel = env->GetShortField(object, s[4]);
  info->nCPULevel = env->GetShortField(object, s[5]);
  return true;
}

bool SetPlovaInfo(JNIEnv* env, jobject object, const PlovaInfo& info) {
  const char* const ints[] = {"nVersion", "nVFlags", "nAFlags"};
  const char* const shorts[] = {"nVCodec", "nSizeFormat", "nACodec", "nAudioFormat", "nNetLevel", "nCPULevel"};
  jfieldID i[3];
  jfieldID s[6];
  // Fields are resolved before the first write, so a Java class lacking one of them is not left
  // half updated.
  if (object == nullptr || !LookUpFields(env, object, ints, "I", i) || !LookUpFields(env, object, shorts, "S", s)) {
    return false;
  }
  env->SetIntField(object, i[0], info.nVersion);
  env->SetIntField(object, i[1], info.nVFlags);
  env->SetIntField(object, i[2], info.nAFlags);
  env->SetShortField(object, s[0], info.nVCodec);
  env->SetShortField(object, s[1], info.nSizeFormat);
  env->SetShortField(object, s[2], info.nACodec);
  env->SetShortField(object, s[3], info.nAudioFormat);
  env->SetShortField(object, s[4], info.nNetLevel);
  env->SetShortField(object, s[5], info.nCPULevel);
  return true;
}

}  // namespace plova::jni

using plova::CPlovaEngine;
using plova::jni::ArrayLength;
using plova::jni::ByteElements;
using plova::jni::Engines;
using plova::jni::Guarded;
using plova::jni::GuardedVoid;
using plova::jni::JavaCallback;
using plova::jni::LengthFits;
using plova::jni::NotifierFor;

extern "C" {

// Creates an engine with both codec factories and returns its handle, or 0 when construction or
// the table insert throws. The handle stays valid until DoDestory.
JNIEXPORT jint JNICALL Java_com_example_PlovaEngine_DoNew(JNIEnv*, jobject) {
  try {
    return Engines().Add(std::make_shared<CPlovaEngine>(plova::ShippedCodecFactory(), plova::ShippedVp8Factory()));
  } catch (...) {
    return 0;
  }
}

// Drops the table's ownership. A call still running on another thread holds its own reference, so
// destruction then waits for that call to finish. An unknown or already removed handle does
// nothing.
JNIEXPORT void JNICALL Java_com_example_PlovaEngine_DoDestory(JNIEnv*, jobject, jint handle) {
  GuardedVoid([&] {
    // The engine releases what it still holds when the last user lets go.
    Engines().Remove(handle);
  });
}

// Returns 0 for an unknown handle and also when the record cannot be read; in the second case a
// Java exception is pending as well.
JNIEXPORT jint JNICALL Java_com_example_PlovaEngine_DoInit(JNIEnv* env, jobject, jint handle, jobject info) {
  return Guarded([&]() -> jint {
    const auto engine = Engines().Find(handle);
    if (!engine) return 0;
    if (info == nullptr) return plova::kNullRecord;
    plova::PlovaEngineInfo record;
    if (!plova::jni::ReadEngineInfo(env, info, &record)) return 0;
    return engine->Init(&record, sizeof(record));
  });
}

JNIEXPORT void JNICALL Java_com_example_PlovaEngine_DoUnInit(JNIEnv*, jobject, jint handle) {
  GuardedVoid([&] {
    if (const auto engine = Engines().Find(handle)) engine->UnInit();
  });
}

JNIEXPORT jint JNICALL Java_com_example_PlovaEngine_DoGetInviteInfo(JNIEnv* env, jobject, jint handle,
                                                                    jbyteArray record, jintArray length) {
  return Guarded([&]() -> jint {
    const auto engine = Engines().Find(handle);
    if (!engine) return 0;
    if (record == nullptr || length == nullptr) return plova::kNullRecord;
    // Both arrays are measured before the engine is asked, so the region writes below stay within
    // bounds.
    if (ArrayLength(env, record) < plova::kPlovaInfoBytes || ArrayLength(env, length) < 1) {
      return plova::kShortRecord;
    }
    plova::PlovaInfoBytes bytes{};
    int got = 0;
    const int result = engine->GetInviteInfo(&bytes, &got);
    if (result == plova::kOk) {
      env->SetByteArrayRegion(record, 0, plova::kPlovaInfoBytes, reinterpret_cast<const jbyte*>(bytes.data()));
    } else {
      // On failure the record array is left alone and the reported length is forced to 0, whatever
      // the engine stored in got.
      got = 0;
    }
    const jint out = got;
    env->SetIntArrayRegion(length, 0, 1, &out);
    return result;
  });
}

// The info object is both input and output: its fields are read into a record, the engine works on
// that record, and the result is copied back.
JNIEXPORT jint JNICALL Java_com_example_PlovaEngine_DoExchangeCabInfo(JNIEnv* env, jobject, jint handle,
                                                                      jbyteArray peer, jint length,
                                                                      jobject info) {
  return Guarded([&]() -> jint {
    const auto engine = Engines().Find(handle);
    if (!engine) return 0;
    if (info == nullptr) return plova::kNullRecord;
    plova::PlovaEngineInfo record;
    if (!plova::jni::ReadEngineInfo(env, info, &record)) return 0;
    ByteElements bytes(env, peer, JNI_ABORT);
    // Null is accepted for the peer bytes, so only a non-null array whose elements could not be
    // obtained counts as a failure.
    if (peer != nullptr && !bytes.ok()) return 0;
    // Never read past the array, whatever length the caller claims.
    const jint usable = std::min(length, ArrayLength(env, peer));
    // A claimed length of 100 on a 24-byte array reaches the engine as 24. Here the length is cut
    // down, whereas the frame and packet natives reject such a claim.
    const int result = engine->ExchangeCabInfo(bytes.data(), usable, &record, sizeof(record));
    // The write-back happens whatever result is, so Java sees the record as the engine left it
    // even when the exchange did not succeed.
    if (!plova::jni::WriteEngineInfo(env, info, record)) return 0;
    return result;
  });
}

JNIEXPORT jint JNICALL Java_com_example_PlovaEngine_DoInitVES(JNIEnv*, jobject, jint handle) {
  return Guarded([&]() -> jint {
    const auto engine = Engines().Find(handle);
    return engine ? engine->InitVES() : 0;
  });
}

JNIEXPORT void JNICALL Java_com_example_PlovaEngine_DoUnInitVES(JNIEnv*, jobject, jint handle) {
  GuardedVoid([&] {
    if (const auto engine = Engines().Find(handle)) engine->UnInitVES();
  });
}

JNIEXPORT jint JNICALL Java_com_example_PlovaEngine_DoInitVRD(JNIEnv*, jobject, jint handle) {
  return Guarded([&]() -> jint {
    const auto engine = Engines().Find(handle);
    return engine ? engine->InitVRD() : 0;
  });
}

JNIEXPORT void JNICALL Java_com_example_PlovaEngine_DoUnInitVRD(JNIEnv*, jobject, jint handle) {
  GuardedVoid([&] {
    if (const auto engine = Engines().Find(handle)) engine->UnInitVRD();
  });
}

JNIEXPORT jint JNICALL Java_com_example_PlovaEngine_DoVEnc2Send(JNIEnv* env, jobject, jint handle,
                                                                jbyteArray frame, jint length, jobject format,
                                                                jobject callback) {
  return Guarded([&]() -> jint {
    const auto engine = Engines().Find(handle);
    if (!engine) return 0;
    if (frame == nullptr || format == nullptr) return 0;
    // A negative length or one beyond the array is refused before the elements are obtained.
    if (!LengthFits(env, frame, length)) return plova::kShortRecord;
    plova::VideoFormat fmt;
    if (!plova::jni::ReadVideoFormat(env, format, &fmt)) return 0;
    // The frame is only an input, so JNI_ABORT releases it without copying the bytes back.
    ByteElements bytes(env, frame, JNI_ABORT);
    if (!bytes.ok()) return 0;
    // Lives on this stack frame, so the notifier built from it is valid for this one engine call
    // only.
    JavaCallback cb{env, callback};
    return engine->VEnc2Send(bytes.data(), length, &fmt, NotifierFor(&cb));
  });
}

JNIEXPORT jint JNICALL Java_com_example_PlovaEngine_DoVRecv2Dec(JNIEnv* env, jobject, jint handle,
                                                                jbyteArray packet, jint length,
                                                                jbyteArray picture, jintArray pictureLength,
                                                                jobject callback) {
  return Guarded([&]() -> jint {
    const auto engine = Engines().Find(handle);
    if (!engine) return 0;
    if (packet == nullptr || picture == nullptr || pictureLength == nullptr) return plova::kNullRecord;
    // The picture array must hold a full picture before decoding starts, even if this packet turns
    // out not to complete one.
    if (!LengthFits(env, packet, length) || ArrayLength(env, pictureLength) < 1 ||
        ArrayLength(env, picture) < engine->PictureBytes()) {
      return plova::kShortRecord;
    }
    ByteElements bytes(env, packet, JNI_ABORT);
    if (!bytes.ok()) return 0;
    JavaCallback cb{env, callback};
    uint8_t* out = nullptr;
    int outLength = 0;
    const int result = engine->VRecv2Dec(bytes.data(), length, &out, &outLength, NotifierFor(&cb));
    // A good result may come without a picture. The exception check is needed because DataNotify
    // may have thrown during the call, and the array writes below must not run with an exception
    // pending.
    if (result == plova::kOk && out != nullptr && outLength > 0 && !env->ExceptionCheck()) {
      env->SetByteArrayRegion(picture, 0, outLength, reinterpret_cast<const jbyte*>(out));
      const jint n = outLength;
      // Written only when a picture was copied. Otherwise the element keeps its old value, so the
      // Java caller should set it to 0 beforehand to tell the two cases apart.
      env->SetIntArrayRegion(pictureLength, 0, 1, &n);
    }
    return result;
  });
}

// The data array is optional: with null, the claimed length is ignored and the engine gets a null
// pointer and 0. Changes the engine makes to the bytes are not guaranteed to reach Java, because
// the release mode is JNI_ABORT.
JNIEXPORT jint JNICALL Java_com_example_PlovaEngine_DoCallMethodVES(JNIEnv* env, jobject, jint handle,
                                                                    jint method, jbyteArray data, jint length) {
  return Guarded([&]() -> jint {
    const auto engine = Engines().Find(handle);
    if (!engine) return 0;
    if (data != nullptr && !LengthFits(env, data, length)) return plova::kShortRecord;
    ByteElements bytes(env, data, JNI_ABORT);
    if (data != nullptr && !bytes.ok()) return 0;
    return engine->CallMethodVES(method, bytes.data(), data == nullptr ? 0 : length);
  });
}

// Treats its arguments exactly as DoCallMethodVES does; a change to the length or null rules
// belongs in both.
JNIEXPORT jint JNICALL Java_com_example_PlovaEngine_DoCallMethodVRD(JNIEnv* env, jobject, jint handle,
                                                                    jint method, jbyteArray data, jint length) {
  return Guarded([&]() -> jint {
    const auto engine = Engines().Find(handle);
    if (!engine) return 0;
    if (data != nullptr && !LengthFits(env, data, length)) return plova::kShortRecord;
    ByteElements bytes(env, data, JNI_ABORT);
    if (data != nullptr && !bytes.ok()) return 0;
    return engine->CallMethodVRD(method, bytes.data(), data == nullptr ? 0 : length);
  });
}

}  // extern "C"
