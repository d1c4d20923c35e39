/*
 * Tests CXmlDocument. It loads bytes or a file into UTF-16 text with an index of elements, and
 * chooses the encoding by byte order mark, declaration or detection. It moves a forward-only
 * cursor with FindChild, EnterChild and LeaveElement, and reads with GetChildText. SetText
 * rewrites content and shifts what follows, and SaveFile writes back in the loaded encoding.
 * Faults go into an XML report while the rest stays navigable, and file failures also go into
 * file_error.
 */
#include "config/xml_document.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <span>

#include "config/xml_encoding.h"
#include "platform/codepage.h"
#include "support/temp_folder.h"

namespace velto::config {
namespace {

using velto::testing::TempFolder;

// Views the string's bytes without copying. In TextOf the temporary string lives until LoadBytes
// returns, because both sit in one full expression.
std::span<const std::uint8_t> Bytes(std::string_view s) {
  return std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

// A plain substring search of the report, so entries can be matched in part.
bool Has(const CXmlDocument& doc, std::string_view entry) {
  return doc.report().find(entry) != std::string::npos;
}

// Loads `xml`, moves to the root's child `name` and returns its text.
std::string TextOf(std::string_view xml, std::string_view name = "a") {
  CXmlDocument doc;
  doc.LoadBytes(Bytes("<r>" + std::string(xml) + "</r>"));
  return doc.FindChild(name) ? doc.GetChildText() : "<not found>";
}

TEST(XmlDocument, ShippedConfigurationLoadsAsUtf8AndWellFormed) {
  CXmlDocument doc;
  ASSERT_TRUE(doc.LoadFile(std::string(VELTO_DEFAULT_PACKAGE_DIR) + "/download.xml"))
      << doc.report();
  // The encoding comes from the declaration, so neither the detection pass nor a byte order mark
  // appears in the report.
  EXPECT_TRUE(Has(doc, "<read encoding=\"UTF-8\"")) << doc.report();
  EXPECT_FALSE(Has(doc, "utf8_detection"));
  EXPECT_FALSE(Has(doc, "bom"));
  // The //comments between the items do not disturb the forward search.
  ASSERT_TRUE(doc.FindChild("DOWNLOADBL"));
  ASSERT_TRUE(doc.EnterChild());
  ASSERT_TRUE(doc.FindChild("ITEM_NVOPTION"));
  EXPECT_EQ(doc.GetChildText(), "2");
  ASSERT_TRUE(doc.FindChild("ITEM_RFNV"));
  const std::string rf = doc.GetChildText();
  // "\r\n" plus eight spaces plus "6700" gives 2 + 8 + 4 = 14 characters.
  EXPECT_EQ(rf.substr(0, 14), "\r\n        6700") << "line breaks and indentation are kept";
  ASSERT_TRUE(doc.FindChild("ITEM_UFI"));
  EXPECT_EQ(doc.GetChildText(), "1");
}

TEST(XmlDocument, SearchOnlyGoesForwardAndAMissNeverMoves) {
  CXmlDocument doc;
  ASSERT_TRUE(doc.LoadBytes(Bytes("<r><a>1</a><b>2</b><c>3</c></r>")));
  ASSERT_TRUE(doc.FindChild("b"));
  // The miss must leave the cursor on b, so the next GetChildText still gives "2".
  EXPECT_FALSE(doc.FindChild("nosuch"));
  EXPECT_EQ(doc.GetChildText(), "2") << "a miss leaves the child position on the previous item";
  EXPECT_FALSE(doc.FindChild("a")) << "the search never goes back";
  EXPECT_EQ(doc.GetChildText(), "2");
  EXPECT_TRUE(doc.FindChild("c"));
  EXPECT_FALSE(doc.FindChild("C")) << "names compare case-sensitively";
}

TEST(XmlDocument, NavigationEntersAndLeaves) {
  CXmlDocument doc;
  ASSERT_TRUE(doc.LoadBytes(Bytes("<r><s><x>1</x></s><s><x>2</x></s></r>")));
  // Before any FindChild the cursor sits before the root, with nothing to enter or leave.
  EXPECT_FALSE(doc.EnterChild()) << "nothing to enter before the root";
  EXPECT_FALSE(doc.LeaveElement());
  ASSERT_TRUE(doc.FindChild("s"));
  ASSERT_TRUE(doc.EnterChild());
  ASSERT_TRUE(doc.FindChild("x"));
  EXPECT_EQ(doc.GetChildText(), "1");
  // Leaving returns to r's children just after the first s, so the next search finds the second.
  ASSERT_TRUE(doc.LeaveElement());
  ASSERT_TRUE(doc.FindChild("s")) << "the second s, after the first";
  ASSERT_TRUE(doc.EnterChild());
  ASSERT_TRUE(doc.FindChild("x"));
  EXPECT_EQ(doc.GetChildText(), "2");
}

TEST(XmlDocument, ChildText) {
  struct Case {
    const char* xml;
    const char* text;
  };
  // Comments and processing instructions vanish. CDATA is copied raw, even "&amp;" inside it.
  // Whitespace is kept. A child element contributes nothing. Named and numeric references are
  // decoded in any case. References that cannot be decoded stay as written: unknown names, &#0;, a
  // surrogate, an over-long name, "& ;" and "&amp" without ';'.
  const Case cases[] = {
      {"<a>x<!--c-->y</a>", "xy"},
      {"<a><![CDATA[<&>]]></a>", "<&>"},
      {"<a>1<![CDATA[&amp;]]>2&amp;<?pi x?>3</a>", "1&amp;2&3"},
      {"<a><b/></a>", ""},
      {"<a></a>", ""},
      {"<a/>", ""},
      {"<a> \r\n x \r\n</a>", " \r\n x \r\n"},
      {"<a>&amp;|&AMP;|&#38;|&#x26;|&#X26;</a>", "&|&|&|&|&"},
      {"<a>&nosuch;|&#0;|&#xD800;|&abcdefghi;|& ;|&amp</a>",
       "&nosuch;|&#0;|&#xD800;|&abcdefghi;|& ;|&amp"},
      {"<a>&thetasym;&apos;&eacute;&Eacute;&EACUTE;</a>", "\u03D1'\u00E9\u00C9\u00C9"},
      {"<a>&#x1F600;</a>", "\U0001F600"},
      {"<a>1 < 2</a>", "1 < 2"},
  };
  for (const auto& c : cases) EXPECT_EQ(TextOf(c.xml), c.text) << c.xml;
}

TEST(XmlDocument, SetTextReplacesContentAndMovesWhatFollows) {
  struct Case {
    const char* before;
    const char* value;
    const char* after;
  };
  // `<x/>` is expanded to `<x></x>`, and the attribute and the space before "/>" are kept. The
  // value is escaped for '<', '&' and '>' but not for '"'.
  const Case cases[] = {
      {"<r><x></x><y>after</y></r>", "value", "<r><x>value</x><y>after</y></r>"},
      {"<r><x/><y>after</y></r>", "value", "<r><x>value</x><y>after</y></r>"},
      {"<r><x k=\"v\" /><y>after</y></r>", "v", "<r><x k=\"v\" >v</x><y>after</y></r>"},
      {"<r><x>a long old text</x><y>after</y></r>", "<&>\"",
       "<r><x>&lt;&amp;&gt;\"</x><y>after</y></r>"},
  };
  for (const auto& c : cases) {
    CXmlDocument doc;
    ASSERT_TRUE(doc.LoadBytes(Bytes(c.before)));
    ASSERT_TRUE(doc.FindChild("x"));
    ASSERT_TRUE(doc.EnterChild());
    ASSERT_TRUE(doc.SetText(c.value));
    ASSERT_TRUE(doc.LeaveElement());
    EXPECT_EQ(doc.GetChildText(), c.value) << c.before;
    ASSERT_TRUE(doc.FindChild("y"));
    EXPECT_EQ(doc.GetChildText(), "after") << c.before;
    EXPECT_EQ(Utf16ToUtf8(doc.text()), c.after);
    // Index entry 0 spans the whole text. The root, its first child, must end exactly at the
    // text's end after the edit.
    EXPECT_EQ(doc.index()[0].length, doc.text().size());
    // The root's length grew with the text.
    const auto& root = doc.index()[doc.index()[0].first_child];
    EXPECT_EQ(root.start + root.length, doc.text().size());
  }
}

TEST(XmlDocument, SetTextRefusesElementsWithChildrenAndThePositionBeforeTheRoot) {
  CXmlDocument doc;
  ASSERT_TRUE(doc.LoadBytes(Bytes("<r><x><c/></x></r>")));
  // Before the root there is no element to set, and x is refused because it holds c.
  EXPECT_FALSE(doc.SetText("v"));
  ASSERT_TRUE(doc.FindChild("x"));
  ASSERT_TRUE(doc.EnterChild());
  EXPECT_FALSE(doc.SetText("v"));
}

TEST(XmlDocument, ByteOrderMarksRoundTrip) {
  TempFolder folder;
  // Each form is 18 bytes and holds the same é. The save must reproduce the bytes, mark included.
  const std::string utf16le("\xFF\xFE<\0a\0>\0\xE9\0<\0/\0a\0>\0", 18);
  const std::string utf16be("\xFE\xFF\0<\0a\0>\0\xE9\0<\0/\0a\0>", 18);
  const std::string utf8 = "\xEF\xBB\xBF<a>\xC3\xA9</a>";
  for (const std::string& original : {utf8, utf16le, utf16be}) {
    const std::string file = folder.Write("bom.xml", original);
    CXmlDocument doc;
    ASSERT_TRUE(doc.LoadFile(file)) << doc.report();
    EXPECT_TRUE(Has(doc, "<bom/>"));
    EXPECT_EQ(Utf16ToUtf8(doc.text()), "<a>\u00E9</a>");
    ASSERT_TRUE(doc.SaveFile(file)) << doc.report();
    EXPECT_EQ(TempFolder::Read(file), original);
    // Nothing but the file: the sibling it was written as is gone.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()),
                            std::filesystem::directory_iterator()),
              1);
  }
}

TEST(XmlDocument, EncodingDetection) {
  // Undeclared and beginning with '<': UTF-8 without the test.
  CXmlDocument doc;
  ASSERT_TRUE(doc.LoadBytes(Bytes("<a>\xC3\xA9</a>")));
  EXPECT_FALSE(Has(doc, "utf8_detection"));
  EXPECT_EQ(Utf16ToUtf8(doc.text()), "<a>\u00E9</a>");

  // Beginning otherwise and passing the test: UTF-8.
  doc.LoadBytes(Bytes(" <a>\xC3\xA9</a>"));
  // The length counts bytes read: 4 for " <a>", 2 for é and 4 for "</a>" give 10.
  EXPECT_TRUE(Has(doc, "<read encoding=\"UTF-8\" length=\"10\"/><utf8_detection/>"))
      << doc.report();
  EXPECT_EQ(Utf16ToUtf8(doc.text()), " <a>\u00E9</a>");

  // Failing the test: the system's ANSI code page decides.
  const std::string latin = " <a>\xE9</a>";
  doc.LoadBytes(Bytes(latin));
  // The single byte \xE9 fails the UTF-8 test, leaving the encoding empty over 9 bytes. The text
  // must then equal the ANSI decoding.
  EXPECT_TRUE(Has(doc, "<read encoding=\"\" length=\"9\"/><utf8_detection/>")) << doc.report();
  EXPECT_EQ(doc.text(), platform::DecodeCodePage(platform::SystemAnsiCodePage(), Bytes(latin)));

  // Declared encodings, in the xml declaration and in an html meta tag.
  ASSERT_TRUE(
      doc.LoadBytes(Bytes("<?xml version=\"1.0\" encoding=\"windows-1252\"?><a>\xE9\x80</a>")));
  const std::string declared = Utf16ToUtf8(doc.text());
  // Under windows-1252, \xE9 becomes é and \x80 becomes the euro sign.
  EXPECT_EQ(declared.substr(declared.find("<a>")), "<a>\u00E9\u20AC</a>");
  doc.LoadBytes(
      Bytes("<html><head><meta http-equiv=\"Content-Type\" "
            "content=\"text/html; charset=ISO-8859-1\"></head><body>\xE9</body></html>"));
  EXPECT_NE(Utf16ToUtf8(doc.text()).find("<body>\u00E9</body>"), std::string::npos);

  // Zero bytes are dropped and counted.
  ASSERT_TRUE(doc.LoadBytes(Bytes(std::string("<a>x\0y</a>", 10))));
  EXPECT_TRUE(Has(doc, "<nulls_removed count=\"1\"/>"));
  EXPECT_EQ(Utf16ToUtf8(doc.text()), "<a>xy</a>");
}

TEST(XmlDocument, SavesInTheDeclaredCodePage) {
  TempFolder folder;
  const std::string original = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r><a>\xE9</a></r>";
  const std::string file = folder.Write("latin.xml", original);
  CXmlDocument doc;
  ASSERT_TRUE(doc.LoadFile(file));
  ASSERT_TRUE(doc.FindChild("a"));
  ASSERT_TRUE(doc.EnterChild());
  ASSERT_TRUE(doc.SetText("\u00E8\u4E2D"));  // the second character is not in Latin-1
  ASSERT_TRUE(doc.SaveFile(file));
  // è exists in Latin-1 and is written as \xE8. 中 does not, so it becomes '?' and the report notes
  // the loss.
  EXPECT_TRUE(Has(doc, "<conversion_loss/>")) << doc.report();
  EXPECT_EQ(TempFolder::Read(file),
            "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r><a>\xE8?</a></r>");
}

TEST(XmlDocument, EncodingNames) {
  struct Case {
    const char16_t* name;
    unsigned code_page;
  };
  // Names map to code page numbers. A trailing space is tolerated, as "cp1256 " shows, and an
  // unknown or empty name gives 0.
  const Case cases[] = {{u"UTF-8", 65001},
                        {u"utf8", 65001},
                        {u"Unicode-1-1-UTF-8", 65001},
                        {u"UTF-16", 1200},
                        {u"unicodeFFFE", 1201},
                        {u"UTF-32", 65005},
                        {u"utf-32", 12000},
                        {u"ISO-8859-1", 28591},
                        {u"x-ansi", 1252},
                        {u"GBK", 936},
                        {u"gb18030", 54936},
                        {u"Shift_JIS", 932},
                        {u"cp1256 ", 1256},
                        {u"koi8-r", 20866},
                        {u"utf-7", 65000},
                        {u"nosuch", 0},
                        {u"", 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(LookupEncodingName(c.name), c.code_page) << Utf16ToUtf8(c.name);
  }
}

TEST(XmlDocument, FaultsAreReportedAndTheRestStaysNavigable) {
  struct Case {
    const char* xml;
    const char* entry;
    bool well_formed;
  };
  // Offsets count from the text start. In "<a><b></a>", b starts at 3 and offset2 6 is where
  // "</a>" begins. For a lone "<a>", offset2 3 is the text's end. Only the last case is well
  // formed, since '>' inside a quoted attribute and a declared subset are accepted.
  const Case cases[] = {
      {"<a/><b/>", "<root_has_sibling/>", false},
      {"just text", "<no_root_element/>", false},
      {"<a></b></a>", "<lone_end_tag tagname=\"b\" offset=\"3\"/>", false},
      {"<a><b></a>", "<unended_start_tag tagname=\"b\" offset=\"3\" offset2=\"6\"/>", false},
      {"<a>", "<unended_start_tag tagname=\"a\" offset=\"0\" offset2=\"3\"/>", false},
      {"<a>< b</a>", "<first_tag_syntax offset=\"3\"/>", false},
      {"<a><!x></a>", "<exclamation_tag_syntax offset=\"3\"/>", false},
      {"<a><!-x></a>", "<comment_tag_syntax offset=\"3\"/>", false},
      {"<a><![x></a>", "<cdata_section_syntax offset=\"3\"/>", false},
      {"<!DOCTYPE a [<!X>]><a/>", "<doctype_tag_syntax offset=\"13\"/>", false},
      {"<a><!-- open", "<unterminated_tag_syntax type=\"comment\" offset=\"3\"/>", false},
      {"<a b=\">", "<unterminated_tag_syntax type=\"start_tag\" offset=\"0\"/>", false},
      {"<a></a", "<unterminated_tag_syntax type=\"end_tag\" offset=\"3\"/>", false},
      {"<a><", "<unterminated_tag_syntax type=\"tag\" offset=\"3\"/>", false},
      {"<!DOCTYPE a [<!ELEMENT a ANY>]><a x='>'/>", "", true},
  };
  for (const auto& c : cases) {
    CXmlDocument doc;
    EXPECT_EQ(doc.LoadBytes(Bytes(c.xml)), c.well_formed) << c.xml;
    EXPECT_TRUE(Has(doc, c.entry)) << c.xml << " gave " << doc.report();
  }
  CXmlDocument empty;
  // Empty input fails, but without a no_root_element entry.
  EXPECT_FALSE(empty.LoadBytes({}));
  EXPECT_FALSE(Has(empty, "no_root_element"));
}

TEST(XmlDocument, UnendedElementHandsItsChildrenToItsParent) {
  CXmlDocument doc;
  EXPECT_FALSE(doc.LoadBytes(Bytes("<a><b><c>t</c><d>u</d></a>")));
  ASSERT_TRUE(doc.FindChild("b"));
  EXPECT_EQ(doc.GetChildText(), "");
  ASSERT_TRUE(doc.FindChild("c")) << "c now follows b inside a";
  EXPECT_EQ(doc.GetChildText(), "t");
  ASSERT_TRUE(doc.FindChild("d"));
  EXPECT_EQ(doc.GetChildText(), "u");
  // Entry 0 is the document and entry 1 is a, so b, c and d from index 2 on all sit one level
  // below a.
  for (std::uint32_t i = 2; i < doc.index().size(); ++i) EXPECT_EQ(doc.index()[i].level, 2u);
}

TEST(XmlDocument, HostileInputIsRefusedOrSurvived) {
  // Deep nesting costs no call depth.
  std::string deep;
  // 200000 unended <a> would exhaust a recursive parser, so loading here also shows the parse
  // keeps no call per level.
  for (int i = 0; i < 200000; ++i) deep += "<a>";
  CXmlDocument doc;
  EXPECT_FALSE(doc.LoadBytes(Bytes(deep)));
  EXPECT_LE(doc.report().size(), XmlReport::kCap + 200) << "the report is capped";
  // Closing the outermost after many unended ones lifts them all in linear time.
  doc.LoadBytes(Bytes("<r>" + deep + "</r>"));
  // 200000 a elements plus r plus entry 0 give 200002.
  EXPECT_EQ(doc.index().size(), 200002u);

  // A megabyte of nothing but elements: loads, and its index stays in proportion.
  std::string many = "<r>";
  while (many.size() + 8 < (1u << 20)) many += "<a/>";
  many += "</r>";
  EXPECT_TRUE(doc.LoadBytes(Bytes(many)));
  // The text is "<r>", then n "<a/>", then "</r>", so its size is 4n + 7 and n = (size − 7) / 4.
  // Adding r and entry 0 gives the + 2.
  EXPECT_EQ(doc.index().size(), (many.size() - 7) / 4 + 2);

  // A file larger than any configuration is refused before it is read.
  TempFolder folder;
  const std::string huge = folder / "huge.xml";
  std::ofstream(huge).put('<');
  // One byte over kMaxFileBytes must be refused by size with EFBIG, before any reading.
  std::filesystem::resize_file(huge, CXmlDocument::kMaxFileBytes + 1);
  EXPECT_FALSE(doc.LoadFile(huge));
  EXPECT_TRUE(Has(doc, "<file_error")) << doc.report();
  ASSERT_TRUE(doc.file_error());
  EXPECT_EQ(doc.file_error()->number, EFBIG);

  EXPECT_FALSE(doc.LoadFile(folder.path().string()));
  EXPECT_TRUE(Has(doc, "<file_error")) << "a folder is no document: " << doc.report();
  EXPECT_FALSE(doc.LoadFile(folder / "missing.xml"));
  EXPECT_TRUE(Has(doc, "<file_error msg=\"No such file or directory\" n=\"2\"/>")) << doc.report();
  ASSERT_TRUE(doc.file_error());
  EXPECT_EQ(doc.file_error()->number, ENOENT);
  EXPECT_EQ(doc.file_error()->reason, "No such file or directory");
  // A document that is read but badly formed is no file's failure.
  EXPECT_FALSE(doc.LoadBytes(Bytes("<a><b></a>")));
  // LoadBytes clears the file_error left by the previous LoadFile.
  EXPECT_FALSE(doc.file_error()) << doc.report();
}

// The reason is the system's text as it is; only the report escapes it for markup.
TEST(XmlDocument, TheFileErrorIsAValueNotMarkup) {
  TempFolder folder;
  const std::filesystem::path loop = folder.path() / "a&b\"<c.xml";
  std::error_code ec;
  // The link points at itself, so opening it fails with ELOOP. File systems without links skip the
  // test.
  std::filesystem::create_symlink(loop.filename(), loop, ec);
  if (ec) GTEST_SKIP() << "no such name or link here: " << ec.message();
  CXmlDocument doc;
  EXPECT_FALSE(doc.LoadFile(loop.string()));
  ASSERT_TRUE(doc.file_error()) << doc.report();
  EXPECT_EQ(doc.file_error()->number, ELOOP);
  EXPECT_NE(doc.file_error()->reason.find(loop.string()), std::string::npos)
      << doc.file_error()->reason;
  EXPECT_TRUE(Has(doc, "a&amp;b&quot;&lt;c.xml")) << doc.report();
}

TEST(XmlDocument, FailedSaveKeepsTheOldFile) {
  TempFolder folder;
  CXmlDocument doc;
  ASSERT_TRUE(doc.LoadBytes(Bytes("<a>new</a>")));
  // The missing parent folder makes the save fail with a nonzero error number.
  EXPECT_FALSE(doc.SaveFile(folder / "no/such/folder/a.xml"));
  EXPECT_TRUE(Has(doc, "<file_error")) << doc.report();
  ASSERT_TRUE(doc.file_error());
  EXPECT_NE(doc.file_error()->number, 0);
  // A target that cannot be replaced (a folder) leaves it and no partial file behind.
  std::filesystem::create_directory(folder.path() / "taken.xml");
  std::filesystem::create_directory(folder.path() / "taken.xml" / "inside");
  EXPECT_FALSE(doc.SaveFile(folder / "taken.xml"));
  EXPECT_TRUE(std::filesystem::is_directory(folder.path() / "taken.xml" / "inside"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()),
                          std::filesystem::directory_iterator()),
            1);
  std::string error;
  // This overload returns the reason in `error`, beginning with "cannot replace", the target path
  // and ": ".
  EXPECT_FALSE(doc.SaveFile(folder / "taken.xml", error));
  EXPECT_TRUE(error.starts_with("cannot replace " + (folder / "taken.xml") + ": ")) << error;
}

}  // namespace
}  // namespace velto::config
