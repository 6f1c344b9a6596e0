#include "core/uxmlutils.h"

#include "core/ustream.h"

#include "lumenflow/lumen_flow.h"

#include "platform/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>
#include <utility>
#include <vector>

namespace uxmlutils {

std::unique_ptr<pugi::xml_document> DOCNEW;
pugi::xml_document *DOCLOC = nullptr;

namespace {

// Comments and processing instructions are kept as nodes; whitespace-only text is dropped (no
// parse_ws_pcdata). Fragment mode keeps text outside the root, so that it can be refused below
// instead of vanishing silently.
constexpr unsigned kParseOptions =
    pugi::parse_default | pugi::parse_comments | pugi::parse_pi | pugi::parse_fragment;

// A text that begins with a declaration gets the parser's detection, which honours an encoding
// of ISO-8859-1 and reads every other 8-bit text as UTF-8; a text without one is UTF-8.
pugi::xml_encoding encodingOf(std::string_view s) {
  if (s.starts_with("\xEF\xBB\xBF"))
    s.remove_prefix(3);
  const bool declared = s.size() > 5 && s.starts_with("<?xml") &&
                        (s[5] == ' ' || s[5] == '\t' || s[5] == '\r' || s[5] == '\n');
  return declared ? pugi::encoding_auto : pugi::encoding_utf8;
}

// The node after N in document order, not leaving the subtree of TOP; empty at its end.
pugi::xml_node nextInOrder(pugi::xml_node n, pugi::xml_node top) {
  if (pugi::xml_node child = n.first_child())
    return child;
  for (; n != top; n = n.parent())
    if (pugi::xml_node next = n.next_sibling())
      return next;
  return {};
}

// The attribute order of the stream header: shorter names first, equal lengths by byte values.
int compareNames(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return a.size() < b.size() ? -1 : 1;
  const int c = a.compare(b); // byte values taken as unsigned, as by memcmp
  return (c > 0) - (c < 0);
}

// Puts the attributes of element E into the header order. Returns a message on a duplicate name.
std::string orderAttributes(pugi::xml_node e) {
  bool sorted = true;
  for (pugi::xml_attribute a = e.first_attribute(); a && a.next_attribute();
       a = a.next_attribute()) {
    const int c = compareNames(a.name(), a.next_attribute().name());
    if (c == 0)
      return std::string("duplicate attribute \"") + a.name() + "\"";
    sorted = sorted && c < 0;
  }
  if (sorted)
    return {};
  std::vector<std::pair<std::string, std::string>> attrs;
  for (pugi::xml_attribute a : e.attributes())
    attrs.emplace_back(a.name(), a.value());
  std::sort(attrs.begin(), attrs.end(),
            [](const auto &x, const auto &y) { return compareNames(x.first, y.first) < 0; });
  std::string error;
  for (std::size_t i = 1; i < attrs.size() && error.empty(); ++i)
    if (attrs[i - 1].first == attrs[i].first)
      error = "duplicate attribute \"" + attrs[i].first + "\"";
  e.remove_attributes();
  for (const auto &[name, value] : attrs)
    e.append_attribute(name.c_str()).set_value(value.data(), value.size());
  return error;
}

// What makes a parsed fragment no document: no root, several roots, text beside the root.
std::string topLevelError(const pugi::xml_document &doc) {
  int elements = 0;
  for (pugi::xml_node n : doc.children()) {
    if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata)
      return "text outside the root element";
    elements += n.type() == pugi::node_element;
  }
  if (elements == 0)
    return "no root element";
  return elements > 1 ? "more than one root element" : "";
}

// Parses TEXT into DOC and orders every element's attributes (also of a partial tree). Returns
// the reason when TEXT is not well-formed, else the empty text.
std::string parseInto(pugi::xml_document &doc, std::string_view text) {
  if (const std::size_t zero = text.find('\0'); zero != std::string_view::npos)
    return "not well-formed XML: zero byte at byte " + std::to_string(zero);
  const pugi::xml_parse_result r =
      doc.load_buffer(text.data(), text.size(), kParseOptions, encodingOf(text));
  std::string error = r ? topLevelError(doc)
                        : std::string(r.description()) + " at byte " + std::to_string(r.offset);
  for (pugi::xml_node n = doc.first_child(); n; n = nextInOrder(n, doc)) {
    if (n.type() != pugi::node_element)
      continue;
    std::string duplicate = orderAttributes(n);
    if (error.empty())
      error = std::move(duplicate);
  }
  return error.empty() ? error : "not well-formed XML: " + error;
}

// The selected element: the root for an empty SNODE, else the first element of that tag name
// below the root in document order.
pugi::xml_node select(const pugi::xml_document *doc, const std::string &snode) {
  if (!doc)
    return {};
  const pugi::xml_node root = doc->document_element();
  if (!root || snode.empty())
    return root;
  for (pugi::xml_node n = nextInOrder(root, root); n; n = nextInOrder(n, root))
    if (n.type() == pugi::node_element && std::string_view(n.name()) == snode)
      return n;
  return {};
}

pugi::xml_attribute findAttribute(pugi::xml_node e, std::string_view name) {
  for (pugi::xml_attribute a : e.attributes())
    if (std::string_view(a.name()) == name)
      return a;
  return {};
}

// The names the parser reads back as attribute names.
bool isXmlName(std::string_view s) {
  const auto start = [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || c >= 0x80;
  };
  if (s.empty() || !start(static_cast<unsigned char>(s[0])))
    return false;
  return std::all_of(s.begin() + 1, s.end(), [&](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return start(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
  });
}

// Receives the writer's text in pieces. In the compact form, line feeds, carriage returns and
// spaces outside markup (the indentation and the blanks of texts) are dropped, and every piece of
// markup from its "<" to its closing ">" is copied whole, quoted values included: a ">" inside a
// value or a comment never starts dropping blanks, so a compact text is always well-formed.
class TextOut {
public:
  TextOut(bool compact, std::size_t limit) : compact_(compact), limit_(limit) {
    buf_.reserve(std::min<std::size_t>(limit, DS_HEADER_AREA_SIZE)); // a header in one allocation
  }

  void markup(std::string_view s) {
    buf_.append(s);
    checkLimit();
  }
  void text(std::string_view s) {
    if (!compact_)
      buf_.append(s);
    else
      for (char c : s)
        if (c != ' ' && c != '\n' && c != '\r')
          buf_.push_back(c);
    checkLimit();
  }
  void indent(int depth) {
    if (compact_)
      return;
    buf_.push_back('\n');
    buf_.append(2 * static_cast<std::size_t>(depth), ' ');
  }
  // An attribute value inside a start tag (markup), escaped.
  void attributeValue(std::string_view v) {
    for (char c : v) {
      switch (c) {
      case '"':
        buf_ += "&quot;";
        break;
      case '&':
        buf_ += "&amp;";
        break;
      case '<':
        buf_ += "&lt;";
        break;
      case '\t':
        buf_ += "&#x9;";
        break;
      case '\n':
        buf_ += "&#xA;";
        break;
      case '\r':
        buf_ += "&#xD;";
        break;
      default:
        buf_.push_back(c);
      }
    }
    checkLimit();
  }
  // Text content, escaped; a carriage return, alone or before a line feed, becomes one line feed.
  void textContent(std::string_view v) {
    while (!v.empty()) {
      const std::size_t special = std::min(v.find_first_of("&<>\r"), v.size());
      text(v.substr(0, special));
      if (special == v.size())
        return;
      const char c = v[special];
      v.remove_prefix(special + 1);
      if (c == '\r' && v.starts_with('\n'))
        v.remove_prefix(1);
      text(c == '&' ? "&amp;" : c == '<' ? "&lt;" : c == '>' ? "&gt;" : "\n");
    }
  }

  const std::string &str() const { return buf_; }

private:
  void checkLimit() const {
    if (buf_.size() > limit_)
      throw XmlError("compact header text longer than " + std::to_string(limit_) +
                     " bytes does not fit its destination");
  }

  bool compact_;
  std::size_t limit_;
  std::string buf_;
};

bool isTextLike(pugi::xml_node n) {
  return n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata;
}

void startTag(TextOut &out, pugi::xml_node e) {
  out.markup("<");
  out.markup(e.name());
  for (pugi::xml_attribute a : e.attributes()) {
    out.markup(" ");
    out.markup(a.name());
    out.markup("=\"");
    out.attributeValue(a.value());
    out.markup("\"");
  }
}

// A node without children. INDENTED: its parent does not begin with text.
void writeLeaf(TextOut &out, pugi::xml_node n, int depth, bool indented) {
  if (n.type() == pugi::node_pcdata) {
    out.textContent(n.value());
    return;
  }
  if (indented)
    out.indent(depth);
  switch (n.type()) {
  case pugi::node_element:
    startTag(out, n);
    out.markup("/>");
    break;
  case pugi::node_cdata:
    out.markup("<![CDATA[");
    out.markup(n.value());
    out.markup("]]>");
    break;
  case pugi::node_comment:
    out.markup("<!--");
    out.markup(n.value());
    out.markup("-->");
    break;
  case pugi::node_pi:
    out.markup("<?");
    out.markup(n.name());
    if (*n.value()) {
      out.markup(" ");
      out.markup(n.value());
    }
    out.markup("?>");
    break;
  default: // declarations and document types are not part of an element's tree
    break;
  }
}

// Writes ROOT and everything below it in the writer's form, without recursion.
void writeTree(TextOut &out, pugi::xml_node root) {
  if (!root)
    return;
  pugi::xml_node n = root;
  int depth = 0;
  for (;;) {
    const bool indented = n == root || !isTextLike(n.parent().first_child());
    if (n.type() == pugi::node_element && n.first_child()) {
      if (indented)
        out.indent(depth);
      startTag(out, n);
      out.markup(">");
      if (++depth > kMaxDepth)
        throw XmlError("header nested deeper than " + std::to_string(kMaxDepth) + " levels");
      n = n.first_child();
      continue;
    }
    writeLeaf(out, n, depth, indented);
    while (n != root && !n.next_sibling()) {
      n = n.parent();
      --depth;
      if (!isTextLike(n.last_child()))
        out.indent(depth);
      out.markup("</");
      out.markup(n.name());
      out.markup(">");
    }
    if (n == root)
      return;
    n = n.next_sibling();
  }
}

pugi::xml_node rootOf(const pugi::xml_document *doc) {
  return doc ? doc->document_element() : pugi::xml_node();
}

// Of PATH's file name the temporary name keeps this many bytes at most, so that every name that
// fits as PATH fits as the temporary one.
constexpr std::size_t kTempNameStem = 64;

std::string randomSuffix() {
  std::random_device rd;
  const uint64_t v = (static_cast<uint64_t>(rd()) << 32) ^ rd();
  char buf[17];
  const auto end = std::to_chars(buf, buf + sizeof buf, v, 16).ptr;
  return std::string(buf, end);
}

[[noreturn]] void fileError(int err, const std::string &path) {
  throw std::system_error(err, std::generic_category(), "cannot write \"" + path + "\"");
}

} // namespace

std::unique_ptr<pugi::xml_document> STRTOXML(std::string_view S) {
  auto doc = std::make_unique<pugi::xml_document>();
  const std::string error = parseInto(*doc, S);
  // A tree that is not returned is freed here, so DOCLOC must not keep it.
  DOCLOC = error.empty() ? doc.get() : nullptr;
  if (!error.empty())
    throw XmlError(error);
  return doc;
}

void OPENXMLHEADER(const char *SX) {
  const std::string_view text = ustream::headerText(SX);
  auto doc = std::make_unique<pugi::xml_document>();
  const std::string error = parseInto(*doc, text);
  DOCNEW = std::move(doc);
  if (!error.empty())
    throw XmlError(error);
}

std::string GETNODEATTRIBUTE(const pugi::xml_document *DOC, const std::string &SNODE,
                             const std::string &SATTR) {
  const pugi::xml_node e = select(DOC, SNODE);
  return e ? findAttribute(e, SATTR).value() : "";
}

void SETNODEATTRIBUTE(pugi::xml_document *DOC, const std::string &SNODE, const std::string &SATTR,
                      int32_t VAL) {
  if (!isXmlName(SATTR))
    throw std::invalid_argument("not an attribute name: \"" + SATTR + "\"");
  pugi::xml_node e = select(DOC, SNODE);
  if (!e)
    return;
  char digits[16];
  const auto end = std::to_chars(digits, digits + sizeof digits, VAL).ptr;
  pugi::xml_attribute a = findAttribute(e, SATTR);
  if (!a) {
    pugi::xml_attribute after = e.first_attribute();
    while (after && compareNames(after.name(), SATTR) < 0)
      after = after.next_attribute();
    a = after ? e.insert_attribute_before(SATTR.c_str(), after) : e.append_attribute(SATTR.c_str());
  }
  a.set_value(digits, static_cast<std::size_t>(end - digits));
}

pugi::xml_node GETNODE(const pugi::xml_document *DOC, const std::string &SNODE) {
  return SNODE.empty() ? pugi::xml_node() : select(DOC, SNODE);
}

int32_t GETSTREAMCOUNT() {
  int32_t count = 0;
  for (pugi::xml_node n = GETNODE(DOCNEW.get(), "sample_data").first_child(); n;
       n = n.next_sibling())
    ++count;
  return count;
}

int32_t XMLTOSTR(const pugi::xml_document *DOC, char *SX0, std::size_t CAPACITY) {
  TextOut out(true, CAPACITY > 0 ? CAPACITY - 1 : 0);
  writeTree(out, rootOf(DOC));
  if (!out.str().empty())
    std::memcpy(SX0, out.str().data(), out.str().size());
  return static_cast<int32_t>(out.str().size());
}

std::string writerText(const pugi::xml_document *DOC) {
  TextOut out(false, std::string::npos);
  writeTree(out, rootOf(DOC));
  return out.str();
}

void WRITEXMLFILE(const pugi::xml_document *DOC, const std::string &path) {
  const std::string text = writerText(DOC);
  const std::filesystem::path target(path);
  const std::filesystem::path dir = target.has_parent_path() ? target.parent_path() : ".";
  std::string temp;
  int fd = -1;
  // A name nobody can have placed: O_EXCL refuses anything that exists, links included.
  for (int attempt = 0; fd < 0; ++attempt) {
    temp =
        (dir / ("." + target.filename().string().substr(0, kTempNameStem) + "." + randomSuffix()))
            .string();
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && (errno != EEXIST || attempt == 99))
      fileError(errno, path);
  }
  int err = platform::files::writeAll(fd, text.data(), text.size()) ? 0 : errno;
  if (::close(fd) != 0 && err == 0)
    err = errno;
  if (err == 0 && ::rename(temp.c_str(), path.c_str()) != 0)
    err = errno;
  if (err != 0) {
    ::unlink(temp.c_str());
    fileError(err, path);
  }
}

void initialization() {
  DOCNEW.reset();
  DOCLOC = nullptr;
}

} // namespace uxmlutils
