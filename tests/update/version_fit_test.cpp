// Whether the package fits the router: the search of its EFS image for the router's version key.
#include "update/version_fit.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/temp_folder.h"

namespace velto::testing {
namespace {

namespace fs = std::filesystem;

TEST(EfsVersionMatchTest, SearchesTheKeyUpToItsLastCapitalV) {
  const TempFolder temp("velto-efs-match");
  const fs::path file = temp.path() / "efs.mbn";
  {
    std::ofstream out(file, std::ios::binary);
    std::string body(3000, '\0');
    body.replace(2990, 8, "AB_CD_EU");  // in the tail no whole window reaches
    out << body;
  }
  const platform::Clock clock(0.01);
  struct Case {
    const char* key;
    bool match;
  } cases[] = {{"AB_CD_EUV1.00.00", true}, {"AB_CD_EU", true}, {"", false},
               {"V1.00", false},           {"XY_ZZV1", false}, {"AB_CD_EUVxV2", false}};
  for (const auto& c : cases) {
    EXPECT_EQ(update::EfsVersionMatch(file, c.key, clock), c.match) << c.key;
  }
  EXPECT_FALSE(update::EfsVersionMatch(file, std::string(1100, 'A'), clock));
}

}  // namespace
}  // namespace velto::testing
