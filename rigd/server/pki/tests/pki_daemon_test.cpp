// The PKI command inside the real daemon, on the platform libraries'
// defaults: a data request, the pack that answers it, and the key-pair
// query that then finds the stored pair.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/rg_bytes.h"
#include "daemon_harness.h"
#include "server/testing/daemon_fixture.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

class PkiDaemon : public rigd_test::DaemonFixture {
 protected:
  void prepare() override { fs::create_directories(root_.host("/pds/misc")); }
};

TEST_F(PkiDaemon, RequestPackAndQueryOverTheSocket) {
  // Nothing pending yet.
  auto m = exchange(fd(), 0x006a, 1, Bytes{0x01, 0x01, 0x00});
  ASSERT_TRUE(m);
  EXPECT_EQ(m->header.code, 6);
  EXPECT_EQ(m->payload, (Bytes{0, 12}));

  // Test mode 2 asks for the types without a key pair.
  m = exchange(fd(), 0x006a, 2, Bytes{0x00, 0x02});
  ASSERT_TRUE(m);
  EXPECT_EQ(m->header.code, 6);
  ASSERT_EQ(m->payload.size(), 228u);
  EXPECT_EQ(m->payload[0], 0);
  EXPECT_EQ(Bytes(m->payload.begin() + 2, m->payload.begin() + 8), (Bytes{0x30, 0x14, 0x00, 0x18, 0x01, 0x00}));

  // One pack with the 0x0100 type, in one packet.
  Bytes pack(137 + 41, 0);
  rg_put_be16(pack.data(), static_cast<uint16_t>(pack.size()));
  pack[136] = 1;
  rg_put_be16(pack.data() + 137, 0x0100);
  Bytes pkt(2 + pack.size());
  pkt[0] = 0x01;
  pkt[1] = 0x01;
  std::copy(pack.begin(), pack.end(), pkt.begin() + 2);
  m = exchange(fd(), 0x006a, 3, pkt);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->payload, (Bytes{1, 0}));

  Bytes query = {0x02, 0x02, 0x01, 0x00, 0x30, 0x14};
  query.resize(34, 0);
  m = exchange(fd(), 0x006a, 4, query);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->header.code, 6);
  Bytes want(16, 0xFF);
  want[0] = 0;
  want[1] = 1;
  EXPECT_EQ(m->payload, want);
  disconnect();
  EXPECT_TRUE(fs::exists(root_.host("/pds/misc/update")));
}

}  // namespace
