#include <gtest/gtest.h>
#include "common/xx_mem.h"
TEST(Placeholder, Builds) { EXPECT_EQ(xx_median(3, 1, 2), 2); }
