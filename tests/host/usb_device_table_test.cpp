/*
 * Checks the USB device table, which maps a vendor:product id and an interface number to a port
 * role, and a device to its driver and a port to its service. The tests cover the built-in table,
 * the "vvvv:pppp" id text both ways, and Merge of a JSON document with "devices" and "storage"
 * lists. A merged device replaces the entry with the same id whole. A document Merge refuses
 * leaves the table as it was. Load merges files in order: a missing file is not reported, and a
 * broken one is reported while the good ones still count.
 */
#include "host/usb_device_table.h"

#include <gtest/gtest.h>

#include <fstream>

namespace velto::host {
namespace {

TEST(UsbDeviceTable, BuiltInKnowsTheDownloadModeAndTheDiagnosticInterface) {
  const UsbDeviceTable t = UsbDeviceTable::BuiltIn();
  // Roles are per interface: 05c6:9025 is diagnostic on interface 0 but kOther on interface 2. An
  // id the table lacks also gives kOther rather than a failure.
  EXPECT_EQ(t.RoleOf({0x05C6, 0x9008}, 0), PortRole::kDownload);
  EXPECT_EQ(t.RoleOf({0x05C6, 0x9025}, 0), PortRole::kDiagnostic);
  EXPECT_EQ(t.RoleOf({0x05C6, 0x9025}, 2), PortRole::kOther);
  EXPECT_EQ(t.RoleOf({0x1234, 0x5678}, 0), PortRole::kOther);
  ASSERT_NE(t.FindDevice({0x05C6, 0x9008}), nullptr);
  EXPECT_EQ(t.FindDevice({0x05C6, 0x9008})->driver, "qcserial");
  // The service comes from the rule for one interface, separate from the driver, which belongs to
  // the whole device.
  EXPECT_EQ(t.RuleOf({0x05C6, 0x9008}, 0)->service, "qcusbser");
  EXPECT_EQ(t.RuleOf({0x05C6, 0x9025}, 0)->service, "kvodcdiag");
}

TEST(UsbDeviceTable, UsbIdsReadAndWrite) {
  // The text is lower-case hex with four digits on each side, while parsing also accepts upper
  // case.
  EXPECT_EQ(UsbIdText({0x05C6, 0x9008}), "05c6:9008");
  EXPECT_EQ(ParseUsbId("05C6:9008"), (UsbId{0x05C6, 0x9008}));
  // Refused: a wrong separator, a side with three or five digits, a non-hex digit, empty sides and
  // a 0x prefix.
  for (const char* bad :
       {"05c6-9008", "5c6:9008", "05c6:90088", "05g6:9008", "", ":", "0x05c6:9008"}) {
    EXPECT_EQ(ParseUsbId(bad), std::nullopt) << bad;
  }
}

TEST(UsbDeviceTable, AUserEntryAddsOrReplacesById) {
  UsbDeviceTable t = UsbDeviceTable::BuiltIn();
  std::string error;
  // The first entry reuses the built-in id 05c6:9025 with only an interface 2 rule. The second
  // adds a new device. The storage entry names the id it switches to.
  ASSERT_TRUE(t.Merge(R"({"devices": [
      {"id": "05c6:9025", "ports": [{"interface": 2, "role": "diagnostic", "service": "kvoser"}]},
      {"id": "1e0e:9001", "name": "My router", "driver": "option",
       "ports": [{"interface": 1, "role": "diagnostic"}, {"interface": 0, "role": "other"}]}],
      "storage": [{"id": "1e0e:f000", "switch_message": "5553424312345678", "target": "1e0e:9001"}]})",
                      error))
      << error;
  // Interface 0 of 05c6:9025 was diagnostic in the built-in table. Because the user entry replaced
  // the device, its interface 0 rule is gone.
  EXPECT_EQ(t.RoleOf({0x05C6, 0x9025}, 0), PortRole::kOther);  // replaced, not merged
  EXPECT_EQ(t.RoleOf({0x05C6, 0x9025}, 2), PortRole::kDiagnostic);
  EXPECT_EQ(t.RoleOf({0x1E0E, 0x9001}, 1), PortRole::kDiagnostic);
  EXPECT_EQ(t.RoleOf({0x05C6, 0x9008}, 0), PortRole::kDownload);  // untouched
  ASSERT_NE(t.FindStorage({0x1E0E, 0xF000}), nullptr);
  EXPECT_EQ(t.FindStorage({0x1E0E, 0xF000})->switch_message, "5553424312345678");
  EXPECT_EQ(t.FindStorage({0x1E0E, 0xF000})->target, (UsbId{0x1E0E, 0x9001}));
}

TEST(UsbDeviceTable, AnInvalidDocumentChangesNothingAndSaysWhy) {
  const struct {
    const char* doc;
    const char* why;
  } cases[] = {
      {"not json", "parse"},
      {"[]", "not an object"},
      {R"({"device": []})", "unknown key \"device\""},
      {R"({"devices": {}})", "not a list"},
      {R"({"devices": [{"name": "x"}]})", "needs an id"},
      {R"({"devices": [{"id": "05c6"}]})", "hex digits"},
      {R"({"devices": [{"id": "05c6:9008", "ports": [{"interface": 300}]}]})", "0 to 255"},
      {R"({"devices": [{"id": "05c6:9008", "ports": [{"interface": -1}]}]})", "0 to 255"},
      {R"({"devices": [{"id": "05c6:9008", "ports": [{"interface": 0, "role": "diag"}]}]})",
       "diagnostic, download or other"},
      {R"({"devices": [{"id": "05c6:9008", "ports": [{"interface": 0, "rol": "download"}]}]})",
       "unknown key"},
      {R"({"storage": [{"id": "05c6:f000", "switch_message": "55534"}]})", "hex bytes"},
      {R"({"storage": [{"id": "05c6:f000", "switch_message": "zz"}]})", "hex bytes"},
      {R"({"devices": [{"id": "05c6:1111"}, {"id": 5}]})", "not a text"},
  };
  // Each case pairs a document Merge must refuse with a fragment its error text must contain. The
  // table is rebuilt per case so no case depends on another.
  for (const auto& c : cases) {
    UsbDeviceTable t = UsbDeviceTable::BuiltIn();
    std::string error;
    EXPECT_FALSE(t.Merge(c.doc, error)) << c.doc;
    EXPECT_NE(error.find(c.why), std::string::npos) << c.doc << ": " << error;
    // The size of a fresh BuiltIn is the reference, so the check holds whatever the built-in list
    // contains.
    EXPECT_EQ(t.devices().size(), UsbDeviceTable::BuiltIn().devices().size()) << c.doc;
    // In the last case, 05c6:1111 is valid and comes before the bad entry. Its absence shows that
    // an error later in the list keeps the earlier entries out too.
    EXPECT_EQ(t.FindDevice({0x05C6, 0x1111}), nullptr) << c.doc;
    EXPECT_EQ(t.RoleOf({0x05C6, 0x9008}, 0), PortRole::kDownload) << c.doc;
  }
}

TEST(UsbDeviceTable, LoadReportsABrokenFileAndKeepsTheRest) {
  // Load is given a fixed folder under the system temporary folder. It is removed right after Load
  // and before the assertions, so a failing ASSERT leaves no files behind.
  const auto dir = std::filesystem::temp_directory_path() / "velto-table-test";
  std::filesystem::create_directories(dir);
  const auto good = dir / "good.json";
  const auto bad = dir / "bad.json";
  std::ofstream(good)
      << R"({"devices": [{"id": "1e0e:9001", "ports": [{"interface": 1, "role": "diagnostic"}]}]})";
  // The list is cut off mid-way, so this file fails to parse.
  std::ofstream(bad) << R"({"devices": [{"id": "1e0e:9001", "ports": [)";
  std::vector<std::string> problems;
  // missing.json is never created. problems has one entry for the three files, so a missing file
  // is not reported.
  const auto t = UsbDeviceTable::Load({dir / "missing.json", good, bad}, problems);
  std::filesystem::remove_all(dir);
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_NE(problems[0].find("bad.json is not used"), std::string::npos) << problems[0];
  // The good file's entry survives even though bad.json, loaded after it, failed. The built-in
  // entries are kept as well.
  EXPECT_EQ(t.RoleOf({0x1E0E, 0x9001}, 1), PortRole::kDiagnostic);
  EXPECT_EQ(t.RoleOf({0x05C6, 0x9008}, 0), PortRole::kDownload);
}

}  // namespace
}  // namespace velto::host
