// Unframing must stay inside the caller's buffer whatever it is handed.
#include <gtest/gtest.h>

#include <span>

#include "link/hdlc.h"

namespace velto::link {
namespace {

TEST(UnframeBounds, EmptyBufferIsRefusedInEveryMode) {
  for (const bool flagged : {false, true}) {
    SCOPED_TRACE(flagged ? "flagged" : "diag");
    const std::span<std::uint8_t> empty;
    EXPECT_EQ(UnframeReply(empty, 0, flagged).error, UnframeError::kNoEndFlag);
    EXPECT_EQ(UnframeReply(empty, 5, flagged).error, UnframeError::kNoEndFlag);
  }
}

}  // namespace
}  // namespace velto::link
