// Scoped JNI references and array access for the natives.
#pragma once

#include <jni.h>

#include <cstdint>

namespace plova::jni {

// Deletes the local reference at scope end instead of leaving it until the native returns to Java,
// which matters in code that runs repeatedly within one call. Use it only on the thread that env
// belongs to.
template <typename T>
class LocalRef {
 public:
  LocalRef(JNIEnv* env, T ref) : env_(env), ref_(ref) {}
  LocalRef(const LocalRef&) = delete;
  LocalRef& operator=(const LocalRef&) = delete;
  ~LocalRef() {
    if (ref_ != nullptr) env_->DeleteLocalRef(ref_);
  }
  T get() const { return ref_; }
  explicit operator bool() const { return ref_ != nullptr; }

 private:
  JNIEnv* env_;
  T ref_;
};

// Elements of a byte array, released with `mode` (0 copies back, JNI_ABORT does not).
class ByteElements {
 public:
  ByteElements(JNIEnv* env, jbyteArray array, jint mode) : env_(env), array_(array), mode_(mode) {
    // A null array and a failed access both leave data_ null, so a caller with an optional array
    // must test the array itself before reading ok() as a failure.
    if (array_ != nullptr) data_ = env_->GetByteArrayElements(array_, nullptr);
  }
  ByteElements(const ByteElements&) = delete;
  ByteElements& operator=(const ByteElements&) = delete;
  ~ByteElements() {
    if (data_ != nullptr) env_->ReleaseByteArrayElements(array_, data_, mode_);
  }
  uint8_t* data() const { return reinterpret_cast<uint8_t*>(data_); }
  bool ok() const { return data_ != nullptr; }

 private:
  JNIEnv* env_;
  jbyteArray array_;
  jint mode_;
  jbyte* data_ = nullptr;
};

// Null counts as empty, since GetArrayLength must not be given null.
inline jsize ArrayLength(JNIEnv* env, jarray array) {
  return array == nullptr ? 0 : env->GetArrayLength(array);
}

}  // namespace plova::jni
