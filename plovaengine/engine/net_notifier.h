// The way packets go back to the application, valid for one engine call.
#pragma once

#include <cstdint>

namespace plova {

class INetNotifier {
 public:
  // false: the application cannot take more packets during this call.
  using SendFn = bool (*)(void* context, const uint8_t* data, int length);

  INetNotifier() = default;
  INetNotifier(void* context, SendFn send) : context_(context), send_(send) {}

  bool HasSink() const { return send_ != nullptr; }
  bool DataNotify(const uint8_t* data, int length) const {
    return send_ != nullptr && send_(context_, data, length);
  }

 private:
  void* context_ = nullptr;
  SendFn send_ = nullptr;
};

}  // namespace plova
