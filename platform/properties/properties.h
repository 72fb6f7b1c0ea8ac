// Host stand-in for Android system properties.
//
// Properties live in one file under the device root, "/data/property/props"
// as the phone would name it, one "name=value" line each, so tests and the
// simulated phone can preset them and several processes see one store.
#pragma once

#define PROP_NAME_MAX 32
#define PROP_VALUE_MAX 92

extern "C" {
// Copies the value (or `default_value` when unset) into `value`, which holds
// PROP_VALUE_MAX bytes; returns the length copied.
int property_get(const char* key, char* value, const char* default_value);
// Returns 0 on success, -1 for a bad name or a value of PROP_VALUE_MAX
// bytes or more.
int property_set(const char* key, const char* value);
}

namespace platform {
// Phone path of the store.
inline constexpr const char* kPropertiesFile = "/data/property/props";
}  // namespace platform
