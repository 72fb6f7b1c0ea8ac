/*
 * Calls the two element handler bodies directly, without a daemon or socket, and checks the
 * response they build and the element file they leave. Every case begins with a freshly written
 * file holding the same single element, sends one request payload, then compares the code with the
 * error text or data, and finally the whole file byte for byte. Refused requests and reads expect
 * the starting content back, which shows that they change nothing in it.
 */
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "log/android_log.h"
#include "pds_partition.h"
#include "server/elem/elem_handlers.h"
#include "server/elem/elem_store.h"
#include "server/rg_request.h"
#include "server/testing/built_response.h"
#include "server/testing/handler_call.h"
#include "server/rg_response.h"
#include "server/testing/phone_files.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

struct HandlerCase {
  const char* name;
  bool store;  // 0x002f, else 0x0020
  Bytes payload;
  uint32_t code;
  const char* error;  // null: none
  Bytes data;         // without an error text
  Bytes file_after;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the struct's namespace;
// without it a failing case would be printed as raw bytes.
void PrintTo(const HandlerCase& c, std::ostream* os) { *os << c.name; }

// The store holds one 4-byte element 0x0010 before each case.
const Bytes kStart = {0x00, 0x10, 0, 0, 0, 0, 0x00, 0x04, 1, 2, 3, 4};

// `a` is taken by value, so appending leaves kStart as it was.
Bytes with(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class ElemHandlers : public ::testing::TestWithParam<HandlerCase> {
 protected:
  void SetUp() override {
    fs::create_directories(root_.host("/pds/misc"));
    // The stream closes as SetUp returns, so the bytes are in the file before a handler opens it.
    std::ofstream f(root_.host(kElemFile), std::ios::binary);
    f.write(reinterpret_cast<const char*>(kStart.data()), static_cast<std::streamsize>(kStart.size()));
  }
  Bytes file_bytes() const {
    const std::string content = rigd_test::read_phone_file(root_.host(kElemFile));
    return Bytes(content.begin(), content.end());
  }
  rigd_test::DeviceRoot root_;
  platform::log::Capture log_;
};

TEST_P(ElemHandlers, CodesTextsAndResultBytes) {
  const HandlerCase& c = GetParam();
  RgResponsePtr b = c.store ? rigd_test::built_by(rg_store_element, 0x002f, c.payload, 5)
                            : rigd_test::built_by(rg_read_element, 0x0020, c.payload, 5);
  // A fatal failure inside the helper ends only the helper; this macro ends the test as well.
  ASSERT_NO_FATAL_FAILURE(rigd_test::expect_built_response(b.get(), c.code, c.error, c.data));
  EXPECT_EQ(file_bytes(), c.file_after);
}

// StoreBeyond asks for 3 + 2 = 5 bytes of a 4-byte element. StoreDataMissing sends 10 bytes,
// enough for the first length check of 9 but not for the second, 8 + 4 = 12. The function at the
// end supplies the test names, which GoogleTest requires to be unique.
INSTANTIATE_TEST_SUITE_P(
    Requests, ElemHandlers,
    ::testing::Values(
        HandlerCase{"StoreNew", true, {0x00, 0x20, 0, 1, 0, 0, 0x00, 0x02, 7, 8}, 6, nullptr, {0},
                    with(kStart, {0x00, 0x20, 0, 1, 0, 0, 0x00, 0x02, 7, 8})},
        HandlerCase{"StoreInside", true, {0x00, 0x10, 0, 0, 0, 2, 0x00, 0x02, 7, 8}, 6, nullptr, {0},
                    {0x00, 0x10, 0, 0, 0, 0, 0x00, 0x04, 1, 2, 7, 8}},
        HandlerCase{"StoreBeyond", true, {0x00, 0x10, 0, 0, 0, 3, 0x00, 0x02, 7, 8}, 7,
                    "store not allowed, check offset and legnth", {}, kStart},
        HandlerCase{"StoreTooShort", true, {0x00, 0x20, 0, 0, 0, 0, 0x00, 0x01}, 0x80,
                    "Invalid Data Length, expected at least 9 bytes", {}, kStart},
        // The head promises 4 data bytes, 2 came: nothing is created.
        HandlerCase{"StoreDataMissing", true, {0x00, 0x20, 0, 0, 0, 0, 0x00, 0x04, 7, 8}, 0x80,
                    "Invalid Data Length, expected at least 12 bytes", {}, kStart},
        // Bytes past `length` are not part of the record.
        HandlerCase{"StoreExtraBytes", true, {0x00, 0x20, 0, 0, 0, 0, 0x00, 0x01, 7, 8, 9}, 6, nullptr,
                    {0}, with(kStart, {0x00, 0x20, 0, 0, 0, 0, 0x00, 0x01, 7})},
        HandlerCase{"Read", false, {0x00, 0x10, 0, 0, 0, 1, 0x00, 0x02}, 6, nullptr, {0, 2, 3}, kStart},
        HandlerCase{"ReadMissing", false, {0x00, 0x11, 0, 0, 0, 0, 0x00, 0x05}, 6, nullptr,
                    {0, 0, 0, 0, 0, 0}, kStart},
        HandlerCase{"ReadBeyond", false, {0x00, 0x10, 0, 0, 0, 3, 0x00, 0x02}, 7,
                    "read not allowed, check offset and length", {}, kStart},
        HandlerCase{"ReadTooShort", false, {0x00, 0x10, 0, 0, 0, 3, 0x00}, 0x80,
                    "Invalid Data Length, expected at least 8 bytes", {}, kStart}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
