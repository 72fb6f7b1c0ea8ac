// Java natives of com.Yarro.video.controller.NativeFramekit: one decoder per
// process, H.264 access units in, 32-bit pixels out.
#include <jni.h>

#include <cstdint>
#include <cstdlib>

#include "log/android_log.h"
#include "api/lumo_decoder.h"
#include "com_Yarro_video_controller_NativeFramekit.h"

namespace {

constexpr const char* kTag = "NativeDecoder";
// Larger pictures than this are refused at init.
constexpr int kMaxSide = 4096;

// Everything the one decoder owns: the output picture, the decoder record and the native input
// buffer. The width and height set both buffer_size and the number of pixels copied to Java.
struct BridgeState {
  int width = 176;
  int height = 144;
  lumo_picture pict{};
  lumo_decoder ctx{};
  uint8_t* h264_buf = nullptr;
  bool global = false;  // holds a lumo_decoder_global_init reference
};

// Init, decode and close all work on this one instance, so callers must not let those calls
// overlap.
BridgeState g;

// Frees whatever init managed to set up, including after an init that stopped halfway. The global
// flag ensures that a reference is dropped only if one was taken.
void release() {
  lumo_picture_free(&g.pict);
  lumo_decoder_close(&g.ctx);
  if (g.global) lumo_decoder_global_delete();
  g.global = false;
  std::free(g.h264_buf);
  g.h264_buf = nullptr;
}

// Used both to allocate h264_buf and to limit the copy into it, so the two must keep agreeing. A
// 176x144 picture gives 26368 bytes.
int buffer_size() { return g.width * g.height + 1024; }

// Reads an int field; false (with the pending NoSuchFieldError cleared and
// the failure logged) when the class has none of that name and type.
bool read_int_field(JNIEnv* env, jclass cls, jobject obj, const char* name, int* value) {
  jfieldID id = env->GetFieldID(cls, name, "I");
  if (!id) {
    // Most JNI calls are not allowed while an exception is pending, and the caller goes on to make
    // some.
    if (env->ExceptionCheck()) env->ExceptionClear();
    __android_log_print(ANDROID_LOG_INFO, kTag, "GET_JNI_STRUCT_INT: ERROR!!! name= %s, ret= %d",
                        name, 0);
    return false;
  }
  *value = env->GetIntField(obj, id);
  return true;
}

// A null object is logged and returned as null without reaching GetObjectClass. The result is a
// local reference that the caller deletes.
jclass class_of(JNIEnv* env, jobject obj) {
  jclass cls = obj ? env->GetObjectClass(obj) : nullptr;
  if (!cls) __android_log_print(ANDROID_LOG_INFO, kTag, "JNI_STRUCT_START: ERROR!!! ret= %d", 0);
  return cls;
}

}  // namespace

extern "C" {

// Returns 1 when ready and 0 on failure. Fields are read before the old decoder is released, so an
// unusable params object leaves that decoder running, whereas a refused size leaves none.
JNIEXPORT jint JNICALL Java_com_Yarro_video_controller_NativeFramekit_DecoderInit(JNIEnv* env,
                                                                                 jclass,
                                                                                 jobject params) {
  __android_log_print(ANDROID_LOG_INFO, kTag, "InitDecoder: bigin InitDecoder 3001!! 1");
  jclass cls = class_of(env, params);
  if (!cls) return 0;
  int width = 0, height = 0;
  const bool got = read_int_field(env, cls, params, "width", &width) &&
                   read_int_field(env, cls, params, "height", &height);
  env->DeleteLocalRef(cls);
  if (!got) return 0;
  // A second init replaces the first decoder.
  if (g.ctx.context || g.h264_buf || g.global) release();
  // The upper limit also keeps the int arithmetic in buffer_size in range: 4096 x 4096 + 1024 is
  // 16778240.
  if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) {
    __android_log_print(ANDROID_LOG_INFO, kTag, "InitDecoder: lumo_decoder_open ERROR!!! 3006");
    return 0;
  }
  if (lumo_decoder_global_init() != 0) {
    __android_log_print(ANDROID_LOG_INFO, kTag, "InitDecoder: lumo_decoder_open ERROR!!! 3006");
    return 0;
  }
  // Recorded before the steps that can still fail, so a later release drops the reference even if
  // init stops below.
  g.global = true;
  g.ctx = lumo_decoder{};
  g.ctx.width = g.width = width;
  g.ctx.height = g.height = height;
  lumo_picture_malloc(&g.pict, width, height, XX_CSP_RGB32);
  // On failure the partial state stays for the next init or close to release. Decode refuses to
  // run meanwhile, because h264_buf is still null.
  if (!g.pict.plane[0] || lumo_decoder_open(&g.ctx) < 0) {
    __android_log_print(ANDROID_LOG_INFO, kTag, "InitDecoder: lumo_decoder_open ERROR!!! 3006");
    return 0;
  }
  g.h264_buf = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(buffer_size())));
  if (!g.h264_buf) {
    __android_log_print(ANDROID_LOG_INFO, kTag, "InitDecoder: malloc ERROR!!! 3008");
    return 0;
  }
  __android_log_print(ANDROID_LOG_INFO, kTag, "InitDecoder: return InitDecoder 3009");
  return 1;
}

JNIEXPORT jint JNICALL Java_com_Yarro_video_controller_NativeFramekit_DecoderDecode(
    JNIEnv* env, jclass, jbyteArray in, jintArray out, jobject info) {
  const int in_len = in ? env->GetArrayLength(in) : 0;
  __android_log_print(ANDROID_LOG_INFO, kTag, "DECODER_DECODE: BEGIN! frames = %4d, inBufSize = %d",
                      g.ctx.frames, in_len);
  jclass cls = class_of(env, info);
  // The info object only has to be non-null; none of its fields are read or written.
  if (!cls) return 0;
  env->DeleteLocalRef(cls);
  // Not initialised (or closed), or nothing to read from or write to.
  if (!g.ctx.context || !g.h264_buf || !g.pict.plane[0] || !in || !out) return 0;
  // Input longer than the buffer is cut to its size, so the decoder sees only the first n bytes.
  const int n = in_len < buffer_size() ? in_len : buffer_size();
  // Copying into native memory means the Java array need not be pinned or released around the
  // decode.
  env->GetByteArrayRegion(in, 0, n, reinterpret_cast<jbyte*>(g.h264_buf));
  int consumed = 0;
  const int r = lumo_decoder_decode(&g.ctx, &g.pict, &consumed, g.h264_buf, n);
  // Input that completes no picture also returns 0, leaving the Java array untouched, though the
  // frame counter has already advanced.
  if (r < 0 || consumed < 0 || !framekit::decoder_delivered(g.ctx)) return 0;
  // A short array leaves the bounds exception pending for the caller.
  env->SetIntArrayRegion(out, 0, g.width * g.height,
                         reinterpret_cast<const jint*>(g.pict.plane[0]));
  __android_log_print(ANDROID_LOG_INFO, kTag,
                      "DecodeAndConvert: end 4099! frames: %4d, frame_type: %s, out_quant= %2d",
                      g.ctx.frames, g.ctx.frame_type == 2 ? "I" : "P", g.ctx.qp);
  return 1;
}

JNIEXPORT jint JNICALL Java_com_Yarro_video_controller_NativeFramekit_DecoderClose(JNIEnv*,
                                                                                  jclass) {
  release();
  return 1;
}

// The version requested from GetEnv must also be the one returned, since the VM takes it as the
// version this library needs. Returning -1 makes loading the library fail.
JNIEXPORT jint JNI_OnLoad(JavaVM* vm, void*) {
  JNIEnv* env = nullptr;
  if (vm->GetEnv(reinterpret_cast<void**>(&env), 0x10004) != JNI_OK) return -1;
  return 0x10004;
}

}  // extern "C"
