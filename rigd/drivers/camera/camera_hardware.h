// The platform camera interface as the camera module uses it: the camera
// object the camera library hands out, its parameter set, the memory blocks
// pictures and preview frames arrive in, and the library's open call.
//
// On the phone these come from the platform's camera library. The host
// build links the simulated library of sim_camera.h in their place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace android {

// The camera library's objects are reference counted.
template <typename T>
using sp = std::shared_ptr<T>;

using status_t = int32_t;
using nsecs_t = int64_t;

// Message types of the camera interface.
inline constexpr int32_t CAMERA_MSG_FOCUS = 0x004;
inline constexpr int32_t CAMERA_MSG_PREVIEW_FRAME = 0x010;
inline constexpr int32_t CAMERA_MSG_RAW_IMAGE = 0x080;
inline constexpr int32_t CAMERA_MSG_COMPRESSED_IMAGE = 0x100;

// A block of memory a callback hands over.
class IMemory {
 public:
  virtual ~IMemory() = default;
  virtual void* pointer() const = 0;
  virtual size_t size() const = 0;
};

// String keys and values ("picture-size" = "640x480", lists as "a,b,c").
class CameraParameters {
 public:
  const char* get(const char* key) const;
  void set(const char* key, const char* value);
  void set(const char* key, int value);
  void remove(const char* key);

  void setPictureSize(int width, int height);
  // -1 x -1 when the size is missing or unreadable.
  void getPictureSize(int* width, int* height) const;
  void getPreviewSize(int* width, int* height) const;

 private:
  std::map<std::string, std::string> values_;
};

using notify_callback = void (*)(int32_t msg_type, int32_t ext1, int32_t ext2, void* user);
using data_callback = void (*)(int32_t msg_type, const sp<IMemory>& data, void* user);
using data_callback_timestamp = void (*)(nsecs_t timestamp, int32_t msg_type,
                                         const sp<IMemory>& data, void* user);

// The camera object. Callbacks arrive on the library's own threads.
class CameraHardwareInterface {
 public:
  virtual ~CameraHardwareInterface() = default;
  virtual void setCallbacks(notify_callback notify, data_callback data,
                            data_callback_timestamp data_timestamp, void* user) = 0;
  virtual void enableMsgType(int32_t msg_type) = 0;
  virtual status_t startPreview() = 0;
  virtual void stopPreview() = 0;
  virtual status_t autoFocus() = 0;
  virtual status_t takePicture() = 0;
  virtual status_t setParameters(const CameraParameters& params) = 0;
  virtual CameraParameters getParameters() const = 0;
  // Stops the library's threads; no callback arrives after it returns.
  virtual void release() = 0;
};

// The vendor extension of the camera object: numbered debug attributes, a
// numbered debug command, and module information.
class NvOmxCamera : public CameraHardwareInterface {
 public:
  virtual bool SetDebugAttrib(uint32_t attribute, uint32_t value) = 0;
  virtual uint32_t GetDebugAttrib(uint32_t attribute) = 0;
  virtual bool DebugCommand(uint32_t command, const void* input, void* output) = 0;
  // Fills at most `length` bytes, terminated.
  virtual bool GetModuleInfo(char* buffer, size_t length) = 0;
  virtual bool GetDebugString(char* buffer, size_t length) = 0;
  // Made once right after opening.
  virtual void SetFactoryMode(int on) = 0;
  // 0 for one kind of sensor, non-zero for the other.
  virtual int getSensorId() = 0;
};

}  // namespace android

// The library's open call; null when the camera cannot be opened.
android::sp<android::CameraHardwareInterface> HAL_openCameraHardware(int camera_id);
