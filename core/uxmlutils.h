// Stream header functions: the one place where header text becomes an XML tree, where the tree's
// attributes are read and changed, and where the tree becomes text again: the compact form stored
// in header areas and raw dump files, and the indented form of the inspection files.
// Everything here runs on the user-interface thread; the module documents are unguarded.
#pragma once

#include <pugixml.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace uxmlutils {

// A header text that is not well-formed, a tree nested too deeply to write, or a compact text that
// does not fit its destination. The message carries the parser's description and byte offset.
class XmlError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// The writers refuse (XmlError) nodes nested more than this many levels below the written root:
// real headers are a few levels deep, and the indented form of a deep tree grows with the square
// of its depth.
inline constexpr int kMaxDepth = 256;

// The header last opened by OPENXMLHEADER, whoever called it; owned here, replaced by every call.
// Null until the first call. Keep nodes taken from it only within one handler.
extern std::unique_ptr<pugi::xml_document> DOCNEW;
// The document last returned by STRTOXML; not owned (it belongs to that caller and dangles once
// the caller frees it). Nothing reads it.
extern pugi::xml_document *DOCLOC;

// Parses all of S into a new document, also held by DOCLOC. A text that begins with an XML
// declaration naming ISO-8859-1 (or latin1) is converted from it; any other is read as UTF-8.
// Comments, processing instructions and text that is not only blanks become nodes; every
// element's attributes are put into the header order (shorter names first, then by byte values).
// Throws XmlError when S is not well-formed (empty, unclosed, several root elements, text outside
// the root, a duplicate attribute, a zero byte); DOCLOC is then null.
std::unique_ptr<pugi::xml_document> STRTOXML(std::string_view S);

// Parses the zero-terminated header text at SX (a header area: at most DS_HEADER_AREA_SIZE bytes
// are read, also when no zero byte comes) into a new DOCNEW. Throws XmlError as STRTOXML; DOCNEW
// then holds the part of the tree read before the error. A null SX is read as an empty text.
void OPENXMLHEADER(const char *SX);

// Element selection of the three functions below: an empty SNODE is the root element; any other
// SNODE is the first element below the root, in document order, whose tag name equals it exactly.
// The root itself is never selected by name.

// The value of attribute SATTR of the selected element; empty when the document, the element or
// the attribute is absent.
std::string GETNODEATTRIBUTE(const pugi::xml_document *DOC, const std::string &SNODE,
                             const std::string &SATTR);

// Sets attribute SATTR of the selected element to the decimal text of VAL (no locale), adding it at
// its place in the attribute order when absent; changes nothing when there is no such element.
// Throws std::invalid_argument when SATTR is not an XML name.
void SETNODEATTRIBUTE(pugi::xml_document *DOC, const std::string &SNODE, const std::string &SATTR,
                      int32_t VAL);

// The selected element; an empty node when there is none or SNODE is empty.
pugi::xml_node GETNODE(const pugi::xml_document *DOC, const std::string &SNODE);

// Child nodes (comments and texts included) of the first "sample_data" element of DOCNEW; 0 when
// there is none.
int32_t GETSTREAMCOUNT();

// Writes the compact text of DOC's root element at SX0 and returns its length; writes no zero
// byte. The text must leave room for one: a text longer than CAPACITY - 1 bytes throws XmlError and
// writes nothing (a header area passes DS_HEADER_AREA_SIZE). Without a root element it writes
// nothing and returns 0.
int32_t XMLTOSTR(const pugi::xml_document *DOC, char *SX0, std::size_t CAPACITY);

// DOC's root element in the indented writer's form: starts with a line feed, no declaration, no
// final line break; empty without a root element. Throws XmlError beyond kMaxDepth.
std::string writerText(const pugi::xml_document *DOC);

// Replaces the file PATH with writerText(DOC) (an empty file without a root). The text goes to a
// new file of a fresh name beside PATH that is then renamed over it, so a link found at PATH is
// replaced, never written through. Throws std::system_error naming PATH when the file cannot be
// written (PATH is then unchanged), XmlError as writerText.
void WRITEXMLFILE(const pugi::xml_document *DOC, const std::string &path);

// Start-up: neither module document holds a document.
void initialization();

} // namespace uxmlutils
