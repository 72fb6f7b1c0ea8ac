// Record scrambler shared by the location engines: a byte substitution
// followed by an XOR with a 32-byte chaining key that is rebuilt for every
// call, so each record or text field scrambles on its own.
#pragma once

#include <array>
#include <cstdint>

namespace locengines {

inline constexpr int32_t kScrambleBlock = 32;
using ScrambleKey = std::array<uint8_t, kScrambleBlock>;

// The producer's constants (see scrambler_constants.txt and the README).
const std::array<uint8_t, 256>& ScrambleTable();
const std::array<uint8_t, 256>& UnscrambleTable();  // inverse of ScrambleTable()
ScrambleKey InitialScrambleKey();

}  // namespace locengines

// One block of n <= 32 bytes in place; a full block moves the key on.
void AS_Encrypt_Encrypt(uint8_t* block, int32_t n, locengines::ScrambleKey& key);
void AS_Encrypt_UnEncrypt(uint8_t* block, int32_t n, locengines::ScrambleKey& key);
// A whole buffer from the initial key. A null buffer or length <= 0 is a no-op.
void AS_Encrypt_EncryptCode(uint8_t* buffer, int32_t length);
void AS_Encrypt_UnEncryptCode(uint8_t* buffer, int32_t length);
// flag 0 scrambles, any other value unscrambles; returns 0.
int32_t AS_Encrypt_Code(uint8_t* buffer, int32_t length, uint16_t flag);

// The user point store and the guide engine use the same scrambler under
// their own prefixes.
inline int32_t DSP_Encrypt_Code(uint8_t* b, int32_t n, uint16_t flag) { return AS_Encrypt_Code(b, n, flag); }
inline void DSP_Encrypt_EncryptCode(uint8_t* b, int32_t n) { AS_Encrypt_EncryptCode(b, n); }
inline void DSP_Encrypt_UnEncryptCode(uint8_t* b, int32_t n) { AS_Encrypt_UnEncryptCode(b, n); }
inline void DSP_Encrypt_Encrypt(uint8_t* b, int32_t n, locengines::ScrambleKey& k) { AS_Encrypt_Encrypt(b, n, k); }
inline void DSP_Encrypt_UnEncrypt(uint8_t* b, int32_t n, locengines::ScrambleKey& k) { AS_Encrypt_UnEncrypt(b, n, k); }
inline int32_t Expo_Encrypt_Code(uint8_t* b, int32_t n, uint16_t flag) { return AS_Encrypt_Code(b, n, flag); }
inline void Expo_Encrypt_EncryptCode(uint8_t* b, int32_t n) { AS_Encrypt_EncryptCode(b, n); }
inline void Expo_Encrypt_UnEncryptCode(uint8_t* b, int32_t n) { AS_Encrypt_UnEncryptCode(b, n); }
inline void Expo_Encrypt_Encrypt(uint8_t* b, int32_t n, locengines::ScrambleKey& k) { AS_Encrypt_Encrypt(b, n, k); }
inline void Expo_Encrypt_UnEncrypt(uint8_t* b, int32_t n, locengines::ScrambleKey& k) { AS_Encrypt_UnEncrypt(b, n, k); }
