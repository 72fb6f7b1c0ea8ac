// JNI helpers shared by the location engines' natives: scoped local
// references, the NullPointerException both raise, string copies, and the
// barrier that keeps C++ exceptions out of the virtual machine.
#pragma once

#include <jni.h>

#include <string>
#include <utility>

#include "locengines/common/barrier.h"

namespace locengines::jni {

using locengines::Guarded;

// Owns one local reference.
template <typename T>
class LocalRef {
 public:
  LocalRef(JNIEnv* env, T ref) : env_(env), ref_(ref) {}
  LocalRef(const LocalRef&) = delete;
  LocalRef& operator=(const LocalRef&) = delete;
  ~LocalRef() { reset(nullptr); }
  T get() const { return ref_; }
  // Hands the reference on; this no longer deletes it.
  T release() { return std::exchange(ref_, nullptr); }
  void reset(T ref) {
    if (ref_ != nullptr) env_->DeleteLocalRef(ref_);
    ref_ = ref;
  }
  explicit operator bool() const { return ref_ != nullptr; }

 private:
  JNIEnv* env_;
  T ref_;
};

// Raises NullPointerException(what); false, for `return ThrowNull(...)`.
inline bool ThrowNull(JNIEnv* env, const char* what) {
  LocalRef<jclass> npe(env, env->FindClass("java/lang/NullPointerException"));
  if (npe) env->ThrowNew(npe.get(), what);
  return false;
}

// UTF-8 copy of a Java string; `ok` false when the VM could not give one
// (its exception is then pending).
struct Utf8 {
  std::string text;
  bool isNull = true;
  bool ok = true;
};

inline Utf8 ReadString(JNIEnv* env, jstring s) {
  Utf8 out;
  if (s == nullptr) return out;
  out.isNull = false;
  const char* chars = env->GetStringUTFChars(s, nullptr);
  if (chars == nullptr) {
    out.ok = false;
    return out;
  }
  try {
    out.text = chars;
  } catch (...) {
    env->ReleaseStringUTFChars(s, chars);
    throw;
  }
  env->ReleaseStringUTFChars(s, chars);
  return out;
}

}  // namespace locengines::jni
