#include "core/uxmlutils.h"

#include "lumenflow/lumen_flow.h"

#include "tests/support/bus.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;
using uxmlutils::XmlError;

namespace {

// The compact text of DOC, written into an area of CAPACITY bytes.
std::string compact(const pugi::xml_document *doc, std::size_t capacity = DS_HEADER_AREA_SIZE) {
  std::vector<char> area(capacity);
  const int32_t n = uxmlutils::XMLTOSTR(doc, area.data(), area.size());
  // XMLTOSTR adds no zero byte, so the returned length has to bound the string.
  return std::string(area.data(), static_cast<std::size_t>(n));
}

std::string compactOf(const std::string &text) { return compact(uxmlutils::STRTOXML(text).get()); }

std::string readFile(const std::string &path) {
  // Binary mode keeps line breaks as stored, since the tests compare byte for byte.
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The one-stream header of 12 values per record at 500 Hz, in three spellings of one document.
const char *const kWriterHeader = "\n<info bytes=\"176\" sampling_rate=\"500\">"
                                  "\n  <sample_data bytes=\"56\" items=\"14\">"
                                  "\n    <s1 items=\"14\"/>"
                                  "\n  </sample_data>"
                                  "\n  <stream name=\"eeg1\"/>"
                                  "\n  <items value=\"14\"/>"
                                  "\n</info>";
const char *const kCompactHeader =
    "<info bytes=\"176\" sampling_rate=\"500\">"
    "<sample_data bytes=\"56\" items=\"14\"><s1 items=\"14\"/>"
    "</sample_data><stream name=\"eeg1\"/><items value=\"14\"/></info>";

struct FormCase {
  const char *name;
  std::string input;
  std::string writer;  // the indented writer's form
  std::string compact; // what XMLTOSTR writes
};

class TextForms : public testing::TestWithParam<FormCase> {};

TEST_P(TextForms, WriterAndCompactForm) {
  const FormCase &c = GetParam();
  auto doc = uxmlutils::STRTOXML(c.input);
  EXPECT_EQ(uxmlutils::writerText(doc.get()), c.writer);
  EXPECT_EQ(compact(doc.get()), c.compact);
}

// The compact form is a fixed point: parsing it and writing it again changes nothing. The
// indentation of the other form must vanish on the way, or the two results would differ.
TEST_P(TextForms, CompactAndWriterFormParseBackToTheSameCompactText) {
  const FormCase &c = GetParam();
  EXPECT_EQ(compactOf(c.compact), c.compact);
  EXPECT_EQ(compactOf(c.writer), c.compact);
}

INSTANTIATE_TEST_SUITE_P(
    Header, TextForms,
    testing::Values(
        FormCase{
            "RateBeforeBytesOnOneLine",
            "<info sampling_rate=\"500\" bytes=\"176\"><sample_data items=\"14\" bytes=\"56\">"
            "<s1 items=\"14\"/></sample_data><stream name=\"eeg1\"/><items value=\"14\"/></info>",
            kWriterHeader, kCompactHeader},
        FormCase{"IndentedWithLineBreaks",
                 "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<info sampling_rate=\"500\"\n"
                 "      bytes=\"176\">\r\n\t<sample_data items=\"14\" bytes=\"56\">\n\t\t<s1 "
                 "items=\"14\" />"
                 "\n\t</sample_data>\n\t<stream name=\"eeg1\"></stream>\n\t<items "
                 "value=\"14\"/>\n</info>\n",
                 kWriterHeader, kCompactHeader},
        FormCase{"AttributesByLengthThenCode", "<r bb=\"1\" ab=\"2\" c=\"3\" aaa=\"4\" B=\"5\"/>",
                 "\n<r B=\"5\" c=\"3\" ab=\"2\" bb=\"1\" aaa=\"4\"/>",
                 "<r B=\"5\" c=\"3\" ab=\"2\" bb=\"1\" aaa=\"4\"/>"},
        FormCase{"AttributeEscapes", "<r v=\"q&quot;a&amp;l&#xA;t&lt;g&gt;t&#x9;c&#xD;s p\"/>",
                 "\n<r v=\"q&quot;a&amp;l&#xA;t&lt;g>t&#x9;c&#xD;s p\"/>",
                 "<r v=\"q&quot;a&amp;l&#xA;t&lt;g>t&#x9;c&#xD;s p\"/>"},
        FormCase{"SingleQuotedValue", "<r a='say \"hi\"'/>", "\n<r a=\"say &quot;hi&quot;\"/>",
                 "<r a=\"say &quot;hi&quot;\"/>"},
        FormCase{"GreaterThanInValueKeepsTheTag", "<r a=\"x > y\" bc=\" > \"><c d=\"1 2\"/></r>",
                 "\n<r a=\"x > y\" bc=\" > \">\n  <c d=\"1 2\"/>\n</r>",
                 "<r a=\"x > y\" bc=\" > \"><c d=\"1 2\"/></r>"},
        FormCase{"TextLosesBlanksKeepsTabs", "<r><a>x y\n</a><b>x\ty</b></r>",
                 "\n<r>\n  <a>x y\n</a>\n  <b>x\ty</b>\n</r>", "<r><a>xy</a><b>x\ty</b></r>"},
        FormCase{"TextEscapes", "<r>&lt;a&gt; &amp; ]]&gt; \"'</r>",
                 "\n<r>&lt;a&gt; &amp; ]]&gt; \"'</r>", "<r>&lt;a&gt;&amp;]]&gt;\"'</r>"},
        FormCase{"CarriageReturnsInText", "<r>a&#xD;b&#xD;&#xA;c&#xA;d</r>", "\n<r>a\nb\nc\nd</r>",
                 "<r>abcd</r>"},
        FormCase{"CommentsAndInstructionsIndented", "<r><!-- a note --><?app do  it?><a/></r>",
                 "\n<r>\n  <!-- a note -->\n  <?app do  it?>\n  <a/>\n</r>",
                 "<r><!-- a note --><?app do  it?><a/></r>"},
        FormCase{"GreaterThanInCommentKeepsIt", "<r><!-- a > b --><?p x > y ?></r>",
                 "\n<r>\n  <!-- a > b -->\n  <?p x > y ?>\n</r>",
                 "<r><!-- a > b --><?p x > y ?></r>"},
        FormCase{"ChildrenOfTextFirstElementNotIndented", "<r>t<a><b/></a><!--c--><c/></r>",
                 "\n<r>t<a>\n    <b/>\n  </a><!--c--><c/>\n</r>",
                 "<r>t<a><b/></a><!--c--><c/></r>"},
        FormCase{"CDataLastGetsNoEndIndent", "<r><a/><![CDATA[x < y > z]]></r>",
                 "\n<r>\n  <a/>\n  <![CDATA[x < y > z]]></r>", "<r><a/><![CDATA[x < y > z]]></r>"},
        FormCase{"TextLastGetsNoEndIndent", "<r><a/>tail end</r>", "\n<r>\n  <a/>tail end</r>",
                 "<r><a/>tailend</r>"},
        FormCase{"EmptyElementsWithoutSpace", "<r ><a ></a><b /></r >",
                 "\n<r>\n  <a/>\n  <b/>\n</r>", "<r><a/><b/></r>"},
        FormCase{"DeepIndentation", "<a><b><c><d/></c></b></a>",
                 "\n<a>\n  <b>\n    <c>\n      <d/>\n    </c>\n  </b>\n</a>",
                 "<a><b><c><d/></c></b></a>"},
        FormCase{"Utf8PassesUnchanged", "<r n=\"\xC3\xA9 \xE2\x82\xAC\">\xC3\xA4 \xC3\xB6</r>",
                 "\n<r n=\"\xC3\xA9 \xE2\x82\xAC\">\xC3\xA4 \xC3\xB6</r>",
                 "<r n=\"\xC3\xA9 \xE2\x82\xAC\">\xC3\xA4\xC3\xB6</r>"},
        FormCase{"Latin1Declaration",
                 "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r n=\"\xE9\"/>",
                 "\n<r n=\"\xC3\xA9\"/>", "<r n=\"\xC3\xA9\"/>"},
        FormCase{"CommentsBesideRootNotWritten", "<!--before--><r/><!--after-->", "\n<r/>",
                 "<r/>"}),
    [](const testing::TestParamInfo<FormCase> &info) { return std::string(info.param.name); });

TEST(Parsing, CommentsInstructionsAndTextAreChildren) {
  // All child nodes of sample_data count, not just elements: a, the comment, the instruction, the
  // text and d make 5.
  uxmlutils::OPENXMLHEADER("<r><sample_data><a/><!--b--><?c?>text<d/></sample_data></r>");
  EXPECT_EQ(uxmlutils::GETSTREAMCOUNT(), 5);
}

// Blank stretches between tags produce no text nodes, otherwise the three elements would give a
// higher count.
TEST(Parsing, WhitespaceOnlyTextIsDropped) {
  uxmlutils::OPENXMLHEADER("<r>\n  <sample_data>\n\t<a/>  <b/>\r\n <c/>\n  </sample_data>\n</r>");
  EXPECT_EQ(uxmlutils::GETSTREAMCOUNT(), 3);
}

TEST(Parsing, StreamCountWithoutSampleData) {
  uxmlutils::initialization();
  EXPECT_EQ(uxmlutils::GETSTREAMCOUNT(), 0);
  uxmlutils::OPENXMLHEADER("<sample_data><a/></sample_data>"); // the root is never selected
  EXPECT_EQ(uxmlutils::GETSTREAMCOUNT(), 0);
}

TEST(Parsing, StrToXmlSetsDocLoc) {
  uxmlutils::initialization();
  EXPECT_EQ(uxmlutils::DOCNEW, nullptr);
  EXPECT_EQ(uxmlutils::DOCLOC, nullptr);
  auto doc = uxmlutils::STRTOXML("<r/>");
  // DOCLOC points at a document that the caller owns and does not keep it alive.
  EXPECT_EQ(uxmlutils::DOCLOC, doc.get());
  EXPECT_EQ(uxmlutils::DOCNEW, nullptr);
}

TEST(Parsing, OpenXmlHeaderReplacesDocNew) {
  uxmlutils::OPENXMLHEADER("<a x=\"1\"/>");
  const pugi::xml_document *first = uxmlutils::DOCNEW.get();
  uxmlutils::OPENXMLHEADER("<b x=\"2\"/>");
  // The addresses are sure to differ only if the new document is created before the old one is
  // freed; otherwise the allocator could hand out the same address again.
  EXPECT_NE(uxmlutils::DOCNEW.get(), first);
  EXPECT_EQ(uxmlutils::GETNODEATTRIBUTE(uxmlutils::DOCNEW.get(), "", "x"), "2");
}

TEST(Parsing, OpenXmlHeaderReadsNoFurtherThanTheHeaderArea) {
  // No zero byte within the area: what follows it must not be read.
  std::vector<char> mem(2 * DS_HEADER_AREA_SIZE, ' ');
  // Just the ten characters are copied, without a zero byte, so blanks run up to the end of the
  // area. Reading on would meet a second root element and throw.
  std::memcpy(mem.data(), "<r a=\"1\"/>", 10);
  std::memcpy(mem.data() + DS_HEADER_AREA_SIZE, "<second/>", 9);
  mem.back() = '\0';
  uxmlutils::OPENXMLHEADER(mem.data());
  EXPECT_EQ(uxmlutils::GETNODEATTRIBUTE(uxmlutils::DOCNEW.get(), "", "a"), "1");
}

TEST(Parsing, OpenXmlHeaderStopsAtTheZeroByte) {
  // One literal holds both documents; read past the zero byte, it would have two roots and be
  // refused.
  const char area[] = "<r a=\"1\"/>\0<second/>";
  uxmlutils::OPENXMLHEADER(area);
  EXPECT_EQ(uxmlutils::GETNODEATTRIBUTE(uxmlutils::DOCNEW.get(), "", "a"), "1");
}

struct BadCase {
  const char *name;
  std::string text;
  const char *reason; // part of the message
};

class NotWellFormed : public testing::TestWithParam<BadCase> {};

TEST_P(NotWellFormed, StrToXmlThrowsWithTheReason) {
  // A successful parse first makes DOCLOC non-null, so the null at the end shows that the failed
  // call cleared it.
  auto earlier = uxmlutils::STRTOXML("<r/>");
  ASSERT_EQ(uxmlutils::DOCLOC, earlier.get());
  try {
    uxmlutils::STRTOXML(GetParam().text);
    FAIL() << "no exception";
  } catch (const XmlError &e) {
    EXPECT_NE(std::string(e.what()).find(GetParam().reason), std::string::npos) << e.what();
  }
  EXPECT_EQ(uxmlutils::DOCLOC, nullptr);
}

TEST_P(NotWellFormed, OpenXmlHeaderThrowsAndStillReplacesDocNew) {
  uxmlutils::OPENXMLHEADER("<old/>");
  const pugi::xml_document *old = uxmlutils::DOCNEW.get();
  EXPECT_THROW(uxmlutils::OPENXMLHEADER(GetParam().text.c_str()), XmlError);
  // On failure DOCNEW behaves differently from DOCLOC: it gets a new document instead of null, and
  // the old one is gone. A caller that catches the error therefore no longer has the previous
  // header.
  EXPECT_NE(uxmlutils::DOCNEW.get(), old);
  EXPECT_NE(uxmlutils::DOCNEW.get(), nullptr);
}

// pugixml by itself accepts several root elements and repeated attributes, so those refusals
// depend on checks beyond the parser's own. The duplicate sits on a child element, so looking at
// the root alone would not find it.
INSTANTIATE_TEST_SUITE_P(
    Header, NotWellFormed,
    testing::Values(BadCase{"Empty", "", "no root element"},
                    BadCase{"BlanksOnly", " \n\t ", "no root element"},
                    BadCase{"CommentOnly", "<!--c-->", "no root element"},
                    BadCase{"Unclosed", "<r><a>", "mismatch"},
                    BadCase{"WrongEndTag", "<r></a>", "mismatch"},
                    BadCase{"BrokenStartTag", "<r", "start element tag"},
                    BadCase{"UnquotedValue", "<r a=1/>", "attribute"},
                    BadCase{"TwoRoots", "<a/><b/>", "more than one root element"},
                    BadCase{"TextBeforeRoot", "text<a/>", "text outside the root element"},
                    BadCase{"TextAfterRoot", "<a/>text", "text outside the root element"},
                    BadCase{"DuplicateAttribute", "<a><b x=\"1\" y=\"2\" x=\"3\"/></a>",
                            "duplicate attribute \"x\""}),
    [](const testing::TestParamInfo<BadCase> &info) { return std::string(info.param.name); });

TEST(Parsing, ZeroByteInsideATextIsRefused) {
  // The length 9 keeps the zero byte and the second element in the string. Cut at the zero byte,
  // the text would be a single well-formed element and pass.
  EXPECT_THROW(uxmlutils::STRTOXML(std::string("<a/>\0<b/>", 9)), XmlError);
}

TEST(Parsing, PartialTreeAfterAnErrorBecomesDocNew) {
  // The text breaks off inside the second start tag, after the root and its attribute have been
  // parsed, and what was built so far remains readable in DOCNEW.
  EXPECT_THROW(uxmlutils::OPENXMLHEADER("<r sampling_rate=\"250\"><sample_data"), XmlError);
  EXPECT_EQ(uxmlutils::GETNODEATTRIBUTE(uxmlutils::DOCNEW.get(), "", "sampling_rate"), "250");
}

TEST(Parsing, MessageCarriesTheParsersDescriptionAndOffset) {
  try {
    uxmlutils::STRTOXML("<root><a></b></root>");
    FAIL() << "no exception";
  } catch (const XmlError &e) {
    // Bytes count from 0: the wrong end tag starts at 9, so 11 is where its name b stands.
    EXPECT_STREQ(e.what(), "not well-formed XML: Start-end tags mismatch at byte 11");
  }
}

// Element selection and attributes.
const char *const kTwins =
    "<stream><x><stream name=\"first\" v=\"1\"/></x><stream name=\"second\"/><e/></stream>";

TEST(Selection, FirstElementOfTheNameInDocumentOrder) {
  auto doc = uxmlutils::STRTOXML(kTwins);
  EXPECT_EQ(uxmlutils::GETNODEATTRIBUTE(doc.get(), "stream", "name"), "first");
  uxmlutils::SETNODEATTRIBUTE(doc.get(), "stream", "v", 7);
  EXPECT_EQ(
      compact(doc.get()),
      "<stream><x><stream v=\"7\" name=\"first\"/></x><stream name=\"second\"/><e/></stream>");
  EXPECT_EQ(std::string(uxmlutils::GETNODE(doc.get(), "stream").attribute("name").value()),
            "first");
}

TEST(Selection, RootIsNeverSelectedByName) {
  auto doc = uxmlutils::STRTOXML("<info sampling_rate=\"500\"><a/></info>");
  EXPECT_EQ(uxmlutils::GETNODEATTRIBUTE(doc.get(), "info", "sampling_rate"), "");
  EXPECT_FALSE(uxmlutils::GETNODE(doc.get(), "info"));
  // Setting an attribute on an element that is not found does nothing and raises no error, so the
  // root keeps its 500.
  uxmlutils::SETNODEATTRIBUTE(doc.get(), "info", "sampling_rate", 1);
  EXPECT_EQ(uxmlutils::GETNODEATTRIBUTE(doc.get(), "", "sampling_rate"), "500");
}

TEST(Selection, EmptyNameIsTheRootForAttributesButNoNode) {
  auto doc = uxmlutils::STRTOXML("<info sampling_rate=\"500\"/>");
  EXPECT_EQ(uxmlutils::GETNODEATTRIBUTE(doc.get(), "", "sampling_rate"), "500");
  EXPECT_FALSE(uxmlutils::GETNODE(doc.get(), ""));
}

TEST(Selection, MatchesTheWholeNameCaseSensitively) {
  auto doc =
      uxmlutils::STRTOXML("<r><Items value=\"1\"/><items2 value=\"2\"/><items value=\"3\"/></r>");
  EXPECT_EQ(uxmlutils::GETNODEATTRIBUTE(doc.get(), "items", "value"), "3");
  EXPECT_EQ(uxmlutils::GETNODEATTRIBUTE(doc.get(), std::string("items\0x", 7), "value"), "");
}

// A null document, an unknown element and a document without a root all read as empty, so the
// result does not tell a caller which part was missing.
TEST(Selection, MissingPartsGiveEmptyResults) {
  auto doc = uxmlutils::STRTOXML(kCompactHeader);
  EXPECT_EQ(uxmlutils::GETNODEATTRIBUTE(doc.get(), "", "missing"), "");
  EXPECT_EQ(uxmlutils::GETNODEATTRIBUTE(doc.get(), "nowhere", "items"), "");
  EXPECT_EQ(uxmlutils::GETNODEATTRIBUTE(nullptr, "", "bytes"), "");
  EXPECT_FALSE(uxmlutils::GETNODE(nullptr, "stream"));
  uxmlutils::SETNODEATTRIBUTE(doc.get(), "nowhere", "items", 3);
  uxmlutils::SETNODEATTRIBUTE(nullptr, "", "items", 3);
  EXPECT_EQ(compact(doc.get()), kCompactHeader);
  const pugi::xml_document empty;
  EXPECT_EQ(uxmlutils::GETNODEATTRIBUTE(&empty, "", "bytes"), "");
}

struct ValueCase {
  const char *name;
  int32_t value;
  const char *text;
};

class DecimalValues : public testing::TestWithParam<ValueCase> {};

TEST_P(DecimalValues, SetWritesPlainDecimal) {
  auto doc = uxmlutils::STRTOXML("<r bytes=\"176\"><sample_data bytes=\"56\"/></r>");
  uxmlutils::SETNODEATTRIBUTE(doc.get(), "sample_data", "bytes", GetParam().value);
  EXPECT_EQ(uxmlutils::GETNODEATTRIBUTE(doc.get(), "sample_data", "bytes"), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Header, DecimalValues,
                         testing::Values(ValueCase{"Zero", 0, "0"},
                                         ValueCase{"MinusFive", -5, "-5"},
                                         ValueCase{"Positive", 1234567, "1234567"},
                                         ValueCase{"Largest", INT32_MAX, "2147483647"},
                                         ValueCase{"Smallest", INT32_MIN, "-2147483648"}),
                         [](const testing::TestParamInfo<ValueCase> &info) {
                           return std::string(info.param.name);
                         });

// Length decides before the alphabet: zz goes ahead of bytes although z comes later, and bytes
// precedes items because both have five letters and b is before i.
TEST(Attributes, NewAttributeTakesItsPlaceInTheOrder) {
  auto doc = uxmlutils::STRTOXML("<r sampling_rate=\"500\"><sample_data items=\"14\"/></r>");
  uxmlutils::SETNODEATTRIBUTE(doc.get(), "", "bytes", 176);
  uxmlutils::SETNODEATTRIBUTE(doc.get(), "sample_data", "bytes", 56);
  uxmlutils::SETNODEATTRIBUTE(doc.get(), "sample_data", "zz", 1);
  uxmlutils::SETNODEATTRIBUTE(doc.get(), "sample_data", "a", 2);
  EXPECT_EQ(compact(doc.get()),
            "<r bytes=\"176\" sampling_rate=\"500\"><sample_data a=\"2\" zz=\"1\" bytes=\"56\" "
            "items=\"14\"/></r>");
  // The tree itself holds that order, not only its text.
  std::string names;
  for (pugi::xml_attribute a : uxmlutils::GETNODE(doc.get(), "sample_data").attributes())
    names += std::string(a.name()) + ",";
  EXPECT_EQ(names, "a,zz,bytes,items,");
}

TEST(Attributes, ExistingAttributeKeepsItsPlace) {
  auto doc = uxmlutils::STRTOXML(kCompactHeader);
  uxmlutils::SETNODEATTRIBUTE(doc.get(), "", "bytes", 296);
  uxmlutils::SETNODEATTRIBUTE(doc.get(), "sample_data", "bytes", 176);
  uxmlutils::SETNODEATTRIBUTE(doc.get(), "sample_data", "items", 44);
  EXPECT_EQ(compact(doc.get()),
            "<info bytes=\"296\" sampling_rate=\"500\"><sample_data bytes=\"176\" "
            "items=\"44\"><s1 items=\"14\"/></sample_data><stream name=\"eeg1\"/>"
            "<items value=\"14\"/></info>");
}

TEST(Attributes, SetRefusesNamesThatAreNoXmlNames) {
  auto doc = uxmlutils::STRTOXML("<r/>");
  // A digit or hyphen is refused as the first character; a blank, quote, equals sign or closing
  // bracket would spoil the written tag. The names are refused before the tree changes.
  for (const char *bad : {"", "a b", "1a", "a\"", "a>", "a=b", "-a"})
    EXPECT_THROW(uxmlutils::SETNODEATTRIBUTE(doc.get(), "", bad, 1), std::invalid_argument) << bad;
  EXPECT_EQ(compact(doc.get()), "<r/>");
}

// The compact text into its destination.
TEST(Compact, ReturnsTheLengthAndLeavesTheNextByte) {
  auto doc = uxmlutils::STRTOXML(kWriterHeader);
  std::vector<char> area(DS_HEADER_AREA_SIZE, '#');
  const int32_t n = uxmlutils::XMLTOSTR(doc.get(), area.data(), area.size());
  ASSERT_EQ(n, static_cast<int32_t>(std::strlen(kCompactHeader)));
  EXPECT_EQ(std::string(area.data(), n), kCompactHeader);
  // A caller must add the zero byte or carry the length, since the byte after the text is left
  // untouched.
  EXPECT_EQ(area[n], '#');
}

TEST(Compact, TextThatLeavesNoRoomForTheZeroByteIsRefusedAndNothingWritten) {
  auto doc = uxmlutils::STRTOXML(kCompactHeader);
  const std::size_t length = std::strlen(kCompactHeader);
  std::vector<char> area(length + 1, '#');
  // The capacity has to exceed the length by one even though that last byte is not written.
  EXPECT_EQ(uxmlutils::XMLTOSTR(doc.get(), area.data(), length + 1), static_cast<int32_t>(length));
  std::fill(area.begin(), area.end(), '#');
  EXPECT_THROW(uxmlutils::XMLTOSTR(doc.get(), area.data(), length), XmlError);
  // The size is settled before the first byte is stored, so a refusal leaves no half-written
  // header behind.
  EXPECT_EQ(std::string(area.begin(), area.end()), std::string(length + 1, '#'));
}

TEST(Compact, LongValueDoesNotFitAHeaderArea) {
  auto doc = uxmlutils::STRTOXML("<r name=\"" + std::string(100000, 'n') + "\"/>");
  std::vector<char> area(DS_HEADER_AREA_SIZE, '#');
  EXPECT_THROW(uxmlutils::XMLTOSTR(doc.get(), area.data(), area.size()), XmlError);
  EXPECT_EQ(std::count(area.begin(), area.end(), '#'), DS_HEADER_AREA_SIZE);
  // The tag around the 100000 letters takes 12 characters, nine before and three after.
  EXPECT_EQ(compact(doc.get(), 200000).size(), 100000u + 12);
}

TEST(Compact, NoDocumentOrNoRootWritesNothing) {
  char area[4] = {'#', '#', '#', '#'};
  EXPECT_EQ(uxmlutils::XMLTOSTR(nullptr, area, sizeof area), 0);
  const pugi::xml_document empty;
  EXPECT_EQ(uxmlutils::XMLTOSTR(&empty, area, sizeof area), 0);
  EXPECT_EQ(std::string(area, 4), "####");
  EXPECT_EQ(uxmlutils::writerText(&empty), "");
}

// Nesting: the parser and the writers never recurse; the writers refuse more than kMaxDepth levels.
std::string nested(int levels) {
  // The depth of b below the root equals levels, because the outermost a is the root itself at
  // depth 0.
  std::string s;
  for (int i = 0; i < levels; ++i)
    s += "<a>";
  s += "<b/>";
  for (int i = 0; i < levels; ++i)
    s += "</a>";
  return s;
}

TEST(Nesting, DeepestWrittenTreeRoundTrips) {
  const std::string text =
      nested(uxmlutils::kMaxDepth); // <b/> lies kMaxDepth levels below the root
  EXPECT_EQ(compact(uxmlutils::STRTOXML(text).get()), text);
  EXPECT_EQ(compactOf(uxmlutils::writerText(uxmlutils::STRTOXML(text).get())), text);
}

TEST(Nesting, DeeperTreeIsRefused) {
  auto doc = uxmlutils::STRTOXML(nested(uxmlutils::kMaxDepth + 1));
  char area[DS_HEADER_AREA_SIZE];
  EXPECT_THROW(uxmlutils::XMLTOSTR(doc.get(), area, sizeof area), XmlError);
  EXPECT_THROW(uxmlutils::writerText(doc.get()), XmlError);
}

TEST(Nesting, VeryDeepTextParsesWithoutCrashing) {
  auto doc = uxmlutils::STRTOXML(nested(200000));
  EXPECT_EQ(uxmlutils::GETNODEATTRIBUTE(doc.get(), "b", "x"), "");
  // Finding b means going down 200000 levels, so the search, like the parser, has to manage
  // without one stack frame per level.
  EXPECT_TRUE(uxmlutils::GETNODE(doc.get(), "b"));
  EXPECT_THROW(uxmlutils::writerText(doc.get()), XmlError);
  EXPECT_THROW(uxmlutils::STRTOXML(std::string(200000, '<')), XmlError);
}

// Inspection files.
class InspectionFile : public testing::Test {
protected:
  std::string at(const char *name) const { return dir.path() + name; }
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(dir.path()))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  testsupport::ScratchDir dir;
  std::unique_ptr<pugi::xml_document> doc = uxmlutils::STRTOXML(kCompactHeader);
};

TEST_F(InspectionFile, HoldsTheWritersForm) {
  uxmlutils::WRITEXMLFILE(doc.get(), at("in.xml"));
  const std::string text = readFile(at("in.xml"));
  EXPECT_EQ(text, kWriterHeader);
  EXPECT_EQ(text.front(), '\n');
  EXPECT_EQ(text.find("<?xml"), std::string::npos);
  EXPECT_EQ(text.back(), '>');
  EXPECT_EQ(entries(), std::vector<std::string>{"in.xml"});
}

TEST_F(InspectionFile, ReplacesAnExistingFile) {
  std::ofstream(at("in.xml")) << "something much longer than the header that was here before ..."
                              << std::string(1000, 'x');
  uxmlutils::WRITEXMLFILE(doc.get(), at("in.xml"));
  EXPECT_EQ(readFile(at("in.xml")), kWriterHeader);
}

TEST_F(InspectionFile, SymbolicLinkIsReplacedNotWrittenThrough) {
  std::ofstream(at("victim")) << "keep";
  fs::create_symlink(at("victim"), at("in.xml"));
  uxmlutils::WRITEXMLFILE(doc.get(), at("in.xml"));
  EXPECT_FALSE(fs::is_symlink(at("in.xml")));
  EXPECT_EQ(readFile(at("in.xml")), kWriterHeader);
  EXPECT_EQ(readFile(at("victim")), "keep");
}

TEST_F(InspectionFile, DanglingSymbolicLinkCreatesNothingAtItsTarget) {
  fs::create_symlink(at("elsewhere"), at("in.xml"));
  uxmlutils::WRITEXMLFILE(doc.get(), at("in.xml"));
  EXPECT_FALSE(fs::exists(at("elsewhere")));
  EXPECT_EQ(readFile(at("in.xml")), kWriterHeader);
}

TEST_F(InspectionFile, HardLinkIsReplacedNotWrittenThrough) {
  std::ofstream(at("victim")) << "keep";
  fs::create_hard_link(at("victim"), at("in.xml"));
  uxmlutils::WRITEXMLFILE(doc.get(), at("in.xml"));
  EXPECT_EQ(fs::hard_link_count(at("victim")), 1u);
  EXPECT_EQ(readFile(at("in.xml")), kWriterHeader);
  EXPECT_EQ(readFile(at("victim")), "keep");
}

TEST_F(InspectionFile, FailureThrowsAndLeavesNothingBehind) {
  fs::create_directory(at("in.xml"));
  EXPECT_THROW(uxmlutils::WRITEXMLFILE(doc.get(), at("in.xml")), std::system_error);
  EXPECT_TRUE(fs::is_directory(at("in.xml")));
  EXPECT_EQ(entries(), std::vector<std::string>{"in.xml"});
  try {
    uxmlutils::WRITEXMLFILE(doc.get(), at("missing/in.xml"));
    FAIL() << "no exception";
  } catch (const std::system_error &e) {
    EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory);
    EXPECT_NE(std::string(e.what()).find(at("missing/in.xml")), std::string::npos);
  }
}

TEST_F(InspectionFile, TreeTooDeepLeavesTheFileAlone) {
  std::ofstream(at("in.xml")) << "old";
  auto deep = uxmlutils::STRTOXML(nested(uxmlutils::kMaxDepth + 1));
  EXPECT_THROW(uxmlutils::WRITEXMLFILE(deep.get(), at("in.xml")), XmlError);
  EXPECT_EQ(readFile(at("in.xml")), "old");
  EXPECT_EQ(entries(), std::vector<std::string>{"in.xml"});
}

TEST_F(InspectionFile, HasOrdinaryPermissions) {
  const mode_t old = ::umask(022);
  uxmlutils::WRITEXMLFILE(doc.get(), at("in.xml"));
  ::umask(old);
  EXPECT_EQ(fs::status(at("in.xml")).permissions(), fs::perms::owner_read | fs::perms::owner_write |
                                                        fs::perms::group_read |
                                                        fs::perms::others_read);
}

} // namespace
