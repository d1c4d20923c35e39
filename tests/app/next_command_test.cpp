// The command a failure's advice names is pasted into a shell: every word must come back as it
// was typed, whatever it holds.
#include "app/next_command.h"

#include <gtest/gtest.h>

#include "app/update_advice.h"

namespace velto::app {
namespace {

// A word that needs quotes, as the platform's shell takes it.
std::string Quoted(const std::string& word) {
#ifdef _WIN32
  return "\"" + word + "\"";
#else
  return "'" + word + "'";
#endif
}

TEST(NextCommand, EveryWordComesBackAsTyped) {
  struct Case {
    std::string word;
    std::string posix;  // as a POSIX shell takes it
  };
  const Case cases[] = {
      {"velto", "velto"},
      {"/tmp/velto-kill-1/devices", "/tmp/velto-kill-1/devices"},
      {"--at", "--at"},
      {"1-1.3:2", "1-1.3:2"},
      {"", "''"},
      {"My Routers", "'My Routers'"},
      {"it's", "'it'\\''s'"},
      {"$HOME;rm -rf x", "'$HOME;rm -rf x'"},
      {"a*b", "'a*b'"},
  };
#ifndef _WIN32
  for (const auto& c : cases) EXPECT_EQ(QuoteWord(c.word), c.posix) << c.word;
#else
  EXPECT_EQ(QuoteWord("C:\\Program Files\\velto.exe"), "\"C:\\Program Files\\velto.exe\"");
  EXPECT_EQ(QuoteWord("say \"hi\""), "\"say \\\"hi\\\"\"");
  EXPECT_EQ(QuoteWord("C:\\a b\\"), "\"C:\\a b\\\\\"");
#endif
}

TEST(NextCommand, TheUpdateAgainLeavesOutOnlyTheDroppedFlags) {
  // The program's own name is kept whatever it is.
  const std::vector<std::string> typed = {"--force", "--device-dir", "d",    "update",
                                          "--yes",   "--force",      "--all"};
  EXPECT_EQ(CommandText(WithoutFlags(typed, {"--force"})),
            "--force --device-dir d update --yes --all");
  EXPECT_EQ(CommandText({"velto", "repair", "--from", "/a b"}),
            "velto repair --from " + Quoted("/a b"));
}

}  // namespace
}  // namespace velto::app

namespace velto::app {
namespace {

// The advice repeats the command as typed, but never the service programming code: the line
// names where it goes, in a form the tool refuses as a code.
TEST(NextCommand, TheAdviceNeverShowsTheServiceProgrammingCode) {
  GlobalOptions global;
  global.typed = {"velto", "--spc", "314159", "update", "--yes", "--spc=271828"};
  global.spc = "314159";
  update::Outcome outcome;
  outcome.touched = true;
  const std::string again = FinishAdvice(global, {outcome, "", {}, {}, ""});
  EXPECT_EQ(again.find("314159"), std::string::npos) << again;
  EXPECT_EQ(again.find("271828"), std::string::npos) << again;
  EXPECT_NE(again.find("velto --spc " + Quoted("<your SPC>") + " update --yes " +
                       Quoted("--spc=<your SPC>")),
            std::string::npos)
      << again;
  outcome.next = update::NextStep::kChooseCopy;
  outcome.candidates = {{"IMEI 861234567890123", "/archive/861234567890123/x"}};
  const std::string choose = FinishAdvice(global, {outcome, "1-1.3", {}, {}, ""});
  EXPECT_EQ(choose.find("314159"), std::string::npos) << choose;
  EXPECT_NE(choose.find("IMEI 861234567890123: velto --at 1-1.3 --spc " + Quoted("<your SPC>") +
                        " repair --yes --from /archive/861234567890123/x"),
            std::string::npos)
      << choose;
}

}  // namespace
}  // namespace velto::app
