#include <gtest/gtest.h>
TEST(SearchFrame, Placeholder) {}
