// The lock one velto process holds on a router: a second taker is told who holds it, and the lock
// is free again once its holder lets go.
#include "platform/named_lock.h"

#include <gtest/gtest.h>

#include <string>

#include "support/temp_folder.h"

namespace velto::platform {
namespace {

using testing::TempFolder;

TEST(NamedLock, ASecondTakerIsToldWhoHoldsItUntilTheHolderLetsGo) {
  TempFolder temp("velto-lock");
  const auto file = temp.path() / "place-system-1-1.3.lock";
  LockAttempt first = TryLock(file, "velto update (process 4242)");
  ASSERT_TRUE(first.lock) << first.error;

  // Another open of the file is another holder, in this process as in any other.
  const LockAttempt second = TryLock(file, "velto info (process 7)");
  EXPECT_FALSE(second.lock);
  EXPECT_TRUE(second.held_elsewhere()) << second.error;
  EXPECT_EQ(second.holder, "velto update (process 4242)");

  first.lock.reset();
  const LockAttempt third = TryLock(file, "velto info (process 7)");
  EXPECT_TRUE(third.lock) << third.error;

  const LockAttempt nowhere = TryLock(temp.path() / "missing" / "x.lock", "velto info");
  EXPECT_FALSE(nowhere.lock);
  EXPECT_FALSE(nowhere.error.empty());
}

TEST(NamedLock, ANoteIsShownAsOneShortPrintableLine) {
  const struct {
    std::string bytes, shown;
  } cases[] = {
      {"velto update (process 1)\n", "velto update (process 1)"},
      {"velto update (process 1)\r\n", "velto update (process 1)"},
      {"", "another velto process"},
      {"\n", "another velto process"},
      {"a\x1b[2Jb\x7f\ncd", "a?[2Jb?"},
      {std::string(500, 'x'), std::string(120, 'x')},
  };
  for (const auto& c : cases) EXPECT_EQ(ReadableLockNote(c.bytes), c.shown) << c.bytes;
}

}  // namespace
}  // namespace velto::platform
