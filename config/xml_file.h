// The plumbing that config.xml and the site profile share: reading a document
// whose root must be `site`, owned libxml2 values, a text writer that streams
// into memory with the files' layout, and replacing a file only by a complete
// new one.
#pragma once

#include <libxml/tree.h>
#include <libxml/xmlwriter.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace bastivo {

struct XmlDocFree {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
struct XmlTextFree {
  void operator()(xmlChar* text) const { xmlFree(text); }
};
struct XmlBufferFree {
  void operator()(xmlBuffer* buffer) const { xmlBufferFree(buffer); }
};
struct XmlWriterFree {
  void operator()(xmlTextWriter* writer) const { xmlFreeTextWriter(writer); }
};
using XmlDocument = std::unique_ptr<xmlDoc, XmlDocFree>;
using XmlText = std::unique_ptr<xmlChar, XmlTextFree>;

// Parses the file at path and checks that its root is `site`. On failure
// writes the matching diagnostic to standard error ("Document not parsed
// successfully. \n", "empty document\n" or "document of the wrong type, root
// node != site") and returns null; with problem given, it also says what is
// wrong in a phrase for the administrator (see read_site_document). The
// library's own error lines are kept quiet so that these texts are the whole
// report.
XmlDocument parse_site_document(const char* path, std::string* problem = nullptr);

// The same without the diagnostics: returns the document, or null with
// problem set to a phrase that completes "<path> cannot be used: ": "it does
// not exist", "it cannot be read: <reason>", "line <n>: <the parser's
// message>" (not well-formed), "the document is empty" or "its root element
// is <x>, not <site>".
XmlDocument read_site_document(const char* path, std::string& problem);

// True when node is an element called name.
bool xml_named(const xmlNode* node, const char* name);

// The value of node's attribute name, or null when it has none.
XmlText xml_attribute(const xmlNode* node, const char* name);

// The attribute's text (null stays null).
inline const char* xml_chars(const XmlText& text) { return reinterpret_cast<const char*>(text.get()); }

// What the progress lines show for an attribute: its text, "(null)" when absent.
inline const char* xml_shown(const XmlText& text) { return text ? xml_chars(text) : "(null)"; }

// True when the attribute is present and its text is exactly expected.
bool xml_equals(const XmlText& text, const char* expected);

// A text writer into memory. Every write is checked; after the first failure
// the writer does nothing more and finish() reports -1, so a caller can write
// a whole document and look at the result once.
class XmlOutput {
 public:
  // Makes the writer with indentation on (one blank per level) and writes the
  // XML declaration (version 1.0, no encoding).
  XmlOutput();
  XmlOutput(const XmlOutput&) = delete;
  XmlOutput& operator=(const XmlOutput&) = delete;
  ~XmlOutput();

  void start(const char* element);
  void attribute(const char* name, const char* value);
  void attribute(const char* name, const std::string& value) { attribute(name, value.c_str()); }
  void attribute(const char* name, long long value);
  void end();

  // Ends the document and releases the writer. Returns the count that ending
  // the document reported (0 or more), or -1 when any write failed. The
  // document is then in data().
  int finish();
  std::string_view data() const;

 private:
  std::unique_ptr<xmlBuffer, XmlBufferFree> buffer_;
  std::unique_ptr<xmlTextWriter, XmlWriterFree> writer_;
  bool ok_ = false;
};

// Replaces the file at path by size bytes of data. The bytes go to a new
// temporary file in the same directory, named with the saves' own mark
// (".config.xml.saving-" and six characters for config.xml, see
// saving_prefix) and locked while it is written, which is synced and then
// renamed over path, so that readers see either the old or the whole new
// file. A
// symbolic link is followed: the file it names is replaced, and the link
// stays. The permission bits and the group of an existing file are kept, and
// its owner where the process may set it; a new file gets 0644.
// Returns 0, or -1 on any failure, with path untouched and the temporary file
// removed.
int replace_file(const char* path, const char* data, std::size_t size);

// The start of the names of replace_file's temporary files for a file
// called file_name: "." + file_name + ".saving-". Six characters of
// mkstemp's alphabet follow it.
std::string saving_prefix(std::string_view file_name);

// What a save that did not finish (the process was killed, the machine
// stopped) left beside its file.
struct SaveLeftovers {
  std::string directory;
  // Temporary files with the saves' mark, removed: their saves are over.
  std::vector<std::string> removed;
  // Files named like the temporary files of versions before the mark
  // (config.xml.A1b2C3): kept, since an administrator's config.xml.backup
  // has the same shape, and only named for the administrator.
  std::vector<std::string> kept;
};

// Looks beside the file at path (symbolic links followed, as replace_file
// follows them) for files of those two shapes. A marked file that a living
// save still holds is left alone. Names are sorted.
SaveLeftovers sweep_save_leftovers(const std::string& path);

// What to tell the administrator of leftovers: one line for what was
// removed and one for what was kept, each only when there is any.
std::vector<std::string> save_leftover_lines(const SaveLeftovers& leftovers);

// Puts document in place of the file at path with replace_file, but only
// once it has been read back as well-formed XML: a text the library writes
// through unchanged (a control character, say) would otherwise leave a file
// that no later start can read. Returns 0, or -1 with path untouched.
int commit_document(const char* path, std::string_view document);

// The last component of a stored path: everything after the last '/'.
std::string_view last_component(std::string_view path);

// The longest start of text that is at most max bytes and does not end in
// the middle of a UTF-8 sequence. The documents' texts are UTF-8; a field
// cut inside a character would make the next document written with it
// unreadable, so that every later save failed.
std::string_view whole_characters(std::string_view text, std::size_t max);

// True when text is something an XML 1.0 document without an encoding
// declaration can carry: well-formed UTF-8 (no overlong forms) of the
// characters XML allows, which leaves out the control characters other than
// tab, line feed and carriage return, the surrogates, U+FFFE and U+FFFF. Of
// other bytes the writer passes some through, so that the file cannot be
// read back, and turns others into different characters.
bool xml_can_carry(std::string_view text);

}  // namespace bastivo
