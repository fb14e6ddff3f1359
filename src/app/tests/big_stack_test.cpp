// The configuration is built on a thread of its own with an 8 MiB stack.

#include <gtest/gtest.h>
#include <pthread.h>

#include <limits>

#include "vantor/app/big_stack.hpp"

namespace {

TEST(BigStack, RunsOnAnotherThreadWithTheStackAndNameAskedFor) {
  size_t stack = 0;
  char name[16] = {};
  pthread_t self = pthread_self(), ran_on{};
  bool ran = false;
  auto r = vantor::app::run_on_big_stack(vantor::app::kConfigStackSize, "gen-app-config-and-more", [&] {
    pthread_attr_t attr;
    ASSERT_EQ(pthread_getattr_np(pthread_self(), &attr), 0);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    pthread_getname_np(pthread_self(), name, sizeof name);
    ran_on = pthread_self();
    // Deep enough to overflow a small default stack (glibc's is often
    // 8 MiB too, but threads of a program may be given less).
    volatile char big[6 * 1024 * 1024];
    big[0] = 1;
    big[sizeof big - 1] = 2;
    ran = big[0] + big[sizeof big - 1] == 3;
  });
  ASSERT_FALSE(r.is_error()) << r.message();
  EXPECT_TRUE(ran);
  EXPECT_EQ(vantor::app::kConfigStackSize, 8388608u);
  EXPECT_GE(stack, vantor::app::kConfigStackSize);
  EXPECT_STREQ(name, "gen-app-config-");
  EXPECT_FALSE(pthread_equal(self, ran_on));
}

TEST(BigStack, AThreadThatCannotBeCreatedIsReportedWithTheSystemsText) {
  bool ran = false;
  auto r = vantor::app::run_on_big_stack(std::numeric_limits<size_t>::max() / 2, "x", [&] { ran = true; });
  ASSERT_TRUE(r.is_error());
  EXPECT_FALSE(ran);
  EXPECT_EQ(r.message().rfind("unable to create thread with ", 0), 0u) << r.message();
  EXPECT_NE(r.message().find(" stack: "), std::string::npos) << r.message();
}

}  // namespace
