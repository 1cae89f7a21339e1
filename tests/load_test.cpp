// The loader's stages, through whole loads: the cross-reference data, the
// object scan and stream extents, object streams and the choice of entries.
#include "load.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "doc.h"
#include "entries.h"
#include "error.h"
#include "objstm.h"
#include "scan.h"
#include "testutil.h"

using namespace qb;
using qbt::load;
using qbt::make_pdf;
using qbt::zlib;
using qbt::stream_obj;

namespace {

// ---- whole loads ---------------------------------------------------------

const std::string kCat = "<< /Type /Catalog /Pages 2 0 R >>";
const std::string kPage = "<< /Type /Page /Parent 2 0 R >>";

TEST(DocLoad, RefusesAFileWithEncryptInAnyTrailer) {
  // An incremental update whose newer trailer no longer names /Encrypt.
  std::string pdf = make_pdf({kCat, "<< /Type /Pages /Kids [3 0 R] >>", kPage}, "/Root 1 0 R /Encrypt 9 0 R");
  const size_t x = pdf.size();
  pdf += "xref\n0 1\n0000000000 65535 f \ntrailer\n<< /Size 4 /Root 1 0 R >>\nstartxref\n" +
         std::to_string(x) + "\n%%EOF\n";
  Doc d;
  EXPECT_EQ(load(pdf, d), -1);
  EXPECT_STREQ(g_err, "encrypted PDFs are not supported: t.pdf");
}

// ---- cross-reference data -------------------------------------------------

TEST(Xref, RootAndEncryptFromTheWalk) {
  const std::string objs = "1 0 obj << >> endobj\n";
  struct Case {
    const char* what;
    std::string tail;  // appended after objs; "@" stands for the offset of "xref"
    int64_t root;
    int encrypted;
  } cases[] = {
      {"no startxref", "trailer << /Root 5 0 R >>", -1, 0},
      {"the last of two trailers wins",
       "@xref\ntrailer << /Root 1 0 R >>\ntrailer << /Root 9 0 R >>\nstartxref\n@\n", 9, 0},
      {"the first occurrence without an integer is passed over",
       "@xref\ntrailer << /Root R /Root 4 0 R >>\nstartxref\n@\n", 4, 0},
      {"the byte after /Root is not examined", "@xref\ntrailer << /Root]7 0 R >>\nstartxref\n@\n", 7,
       0},
      {"a trailer before the table is not examined",
       "trailer << /Root 3 0 R >>\n@xref\ntrailer << /Size 1 >>\nstartxref\n@\n", -1, 0},
      {"startxref past the end", "@xref\ntrailer << /Root 2 0 R >>\nstartxref\n999999\n", -1, 0},
      {"the last startxref counts, even as the file's last bytes",
       "@xref\ntrailer << /Root 2 0 R >>\nstartxref\n@\nstartxref", -1, 0},
      {"a startxref inside a word is none", "@xref\ntrailer << /Root 2 0 R >>\nstartxref\n@\nstartxrefs", 2, 0},
      {"an offset at a comment ends the walk", "% x\nxref\ntrailer << /Root 2 0 R >>\nstartxref\n" +
                                                   std::to_string(objs.size()) + "\n",
       -1, 0},
      {"/Encrypt in a trailer", "@xref\ntrailer << /Root 2 0 R /Encrypt 3 0 R >>\nstartxref\n@\n", 2,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string tail = c.tail;
    const size_t mark = tail.find('@');
    std::string pdf = objs;
    if (mark != std::string::npos) {
      const std::string off = std::to_string(objs.size() + mark);
      tail.erase(mark, 1);
      for (size_t at; (at = tail.find('@')) != std::string::npos;) tail.replace(at, 1, off);
    }
    pdf += tail;
    Doc d;
    load(pdf, d);
    EXPECT_EQ(d.root_num, c.root);
    EXPECT_EQ(d.encrypted, c.encrypted);
  }
}

// Cross-reference streams "N 0 obj << dict >> stream ... endstream endobj",
// chained by /Prev; `dicts` are their dictionary entries, prev_of[i] the index
// of the section /Prev names (-1 none).
std::string xref_streams(const std::vector<std::string>& dicts, const std::vector<int>& prev_of) {
  std::string pdf = "1 0 obj << >> endobj\n";
  std::vector<size_t> at(dicts.size());
  // Offsets must be known before /Prev is written: lay out with fixed-width numbers.
  for (size_t i = 0; i < dicts.size(); ++i) {
    at[i] = pdf.size();
    char prev[32] = "";
    if (prev_of[i] >= 0) std::snprintf(prev, sizeof prev, " /Prev %08zu", size_t{0});
    pdf += std::to_string(10 + i) + " 0 obj << /Type /XRef " + dicts[i] + prev +
           " /Length 0 >>\nstream\n\nendstream\nendobj\n";
  }
  for (size_t i = 0; i < dicts.size(); ++i)
    if (prev_of[i] >= 0) {
      const size_t p = pdf.find("/Prev 00000000", at[i]);
      char num[16];
      std::snprintf(num, sizeof num, "%08zu", at[static_cast<size_t>(prev_of[i])]);
      pdf.replace(p + 6, 8, num);
    }
  pdf += "startxref\n" + std::to_string(at[0]) + "\n%%EOF\n";
  return pdf;
}

TEST(Xref, StreamSections) {
  {
    SCOPED_TRACE("the first section with /Root wins");
    Doc d;
    load(xref_streams({"/Root 5 0 R", "/Root 3 0 R"}, {1, -1}), d);
    EXPECT_EQ(d.root_num, 5);
  }
  {
    SCOPED_TRACE("a /Prev cycle ends after 32 sections");
    Doc d;
    load(xref_streams({"/Size 1", "/Size 1"}, {1, 0}), d);
    EXPECT_EQ(d.root_num, -1);
  }
  {
    SCOPED_TRACE("/Encrypt in an older section");
    Doc d;
    EXPECT_EQ(load(xref_streams({"/Root 5 0 R", "/Encrypt 7 0 R"}, {1, -1}), d), -1);
    EXPECT_EQ(d.encrypted, 1);
  }
}

// ---- the object scan ------------------------------------------------------

const Obj* find(const Doc& d, int64_t num) {
  for (const Obj& o : d.objs)
    if (o.num == num) return &o;
  return nullptr;
}

// A valid one-page document (objects 901-903) put before a text, so that the
// load succeeds and the table can be inspected.
const std::string kTree =
    "901 0 obj << /Type /Catalog /Pages 902 0 R >> endobj\n902 0 obj << /Type /Pages /Kids "
    "[903 0 R] >> endobj\n903 0 obj << /Type /Page >> endobj\n";
const int64_t kBase = static_cast<int64_t>(kTree.size());

void load_with_tree(const std::string& text, Doc& d) {
  ASSERT_EQ(load(kTree + text, d), 0) << g_err;
}

TEST(ObjectScan, Headers) {
  struct Case {
    std::string text;
    int64_t num;  // expected object, or 0 for none
    int64_t offset;
  } cases[] = {
      {"12 0 obj 1 endobj", 12, 0},         {"]7 0 obj 1 endobj", 7, 1},
      {"/12 0 obj 1 endobj", 12, 1},        {"x12 0 obj 1 endobj", 0, 0},
      {"12 0obj 1 endobj", 0, 0},           {"12 0 objx 1 endobj", 0, 0},
      {"0 0 obj 1 endobj", 0, 0},           {std::string("12 0 \0obj 1 endobj", 17), 0, 0},
      {"12 \v0 obj 1 endobj", 12, 0},       {"12 65535 obj 1 endobj", 12, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Doc d;
    load_with_tree(c.text, d);
    const Obj* o = find(d, 12);
    if (!o) o = find(d, 7);
    if (c.num == 0) {
      EXPECT_EQ(o, nullptr);
    } else {
      ASSERT_NE(o, nullptr);
      EXPECT_EQ(o->num, c.num);
      EXPECT_EQ(o->offset, kBase + c.offset);
    }
  }
}

// The stream data of object 5 in `text`, as the loader delimits it.
std::string data_of(const std::string& text) {
  Doc d;
  load_with_tree(text, d);
  const Obj* o = find(d, 5);
  if (o == nullptr) return "<removed>";
  return std::string(reinterpret_cast<const char*>(d.data.get()) + o->data_start,
                     static_cast<size_t>(o->data_end - o->data_start));
}

TEST(ObjectScan, StreamExtents) {
  struct Case {
    const char* what;
    std::string text;
    std::string data;
  } cases[] = {
      {"length, CR LF before endstream",
       "5 0 obj << /Length 5 >>\r\nstream\r\nhello\r\nendstream\r\nendobj", "hello"},
      {"wrong length: the line end before endstream is left out",
       "5 0 obj << /Length 99 >>\r\nstream\r\nhello\r\nendstream\r\nendobj", "hello"},
      {"wrong length, lone LF", "5 0 obj << /Length 99 >>\nstream\nhello\nendstream\nendobj",
       "hello"},
      {"wrong length, a space is data", "5 0 obj << /Length 99 >>\nstream\nhello endstream\nendobj",
       "hello "},
      {"no /Length: searched like a wrong one",
       "5 0 obj << /Filter /X >>\nstream\nhello\nendstream\nendobj", "hello"},
      {"/Length naming a missing object",
       "5 0 obj << /Length 9 0 R >>\nstream\nhello\nendstream\nendobj", "hello"},
      {"/Length by reference (the search would stop at the first endstream)",
       "9 0 obj\n15\nendobj 5 0 obj << /Length 9 0 R >>\nstream\nab endstream cd\nendstream\nendobj",
       "ab endstream cd"},
      {"/Length past the end of the file", "5 0 obj << /Length 999999 >>\nstream\nab\nendstream endobj",
       "ab"},
      {"stream, spaces, LF", "5 0 obj << /Length 2 >>\nstream  \nab\nendstream endobj", "ab"},
      {"stream CR CR LF: data after the first CR",
       "5 0 obj << /Length 4 >>\nstream\r\r\nab\nendstream endobj", "\r\nab"},
      {"stream and one space", "5 0 obj << /Length 2 >>\nstream abendstream endobj", "ab"},
      {"a header inside stream data is removed, the stream stays",
       "5 0 obj << /Length 23 >>\nstream\n6 0 obj 1 endobj 123456\nendstream endobj", "6 0 obj 1 endobj 123456"},
      {"no endstream anywhere: the /Length", "5 0 obj << /Length 2 >>\nstream\nab endobj", "ab"},
      {"no endstream, a /Length running over later objects: up to endobj",
       "5 0 obj << /Length 999 >>\nstream\nab\nendobj\n6 0 obj << /Length 1 >>\nstream\nx\nendstream endobj",
       "ab"},
      {"no endstream nor endobj, no /Length: up to the next header",
       "5 0 obj << >>\nstream\nab \n6 0 obj (x) endobj", "ab"},
      {"endstream run into the data", "5 0 obj << /Length 99 >>\nstream\nabendendstream\nendobj", "abend"},
      {"no endstream, data up to the end of the file: removed", "5 0 obj << >>\nstream\nab", "<removed>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(data_of(c.text), c.data);
  }
  {
    Doc d;
    load_with_tree("5 0 obj << /Length 23 >>\nstream\n6 0 obj 1 endobj 123456\nendstream endobj "
                   "7 0 obj << /S (8 0 obj 1 endobj) >> endobj",
                   d);
    EXPECT_EQ(find(d, 6), nullptr);  // inside stream data
    EXPECT_EQ(find(d, 8), nullptr);  // inside a string of object 7: text
  }
  {
    // A stream whose /Length runs over the objects after it takes none of them.
    Doc d;
    load_with_tree("5 0 obj << /Length 999 >>\nstream\nab\nendobj\n6 0 obj 1 endobj\n"
                   "7 0 obj << /Length 1 >>\nstream\nx\nendstream endobj",
                   d);
    EXPECT_NE(find(d, 6), nullptr);
    EXPECT_NE(find(d, 7), nullptr);
  }
}

// A hexadecimal string is a bare value: it neither takes the next object's
// stream nor loses its own text.
TEST(ObjectScan, AHexStringValueIsNoDictionary) {
  Doc d;
  load_with_tree("5 0 obj <48> endobj 6 0 obj << /Length 2 >>\nstream\nab\nendstream endobj", d);
  const Obj* o5 = find(d, 5);
  const Obj* o6 = find(d, 6);
  ASSERT_TRUE(o5 && o6);
  EXPECT_FALSE(o5->has_stream);
  EXPECT_EQ(o5->dict_start, -1);
  EXPECT_TRUE(o6->has_stream);
  Range r;
  ASSERT_TRUE(obj_range(d, *o5, ObjPart::copy, &r));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.t + r.start), r.end - r.start), "<48>");
}

// What the readers of object 5 in `text` search (its value), what the output
// copies of it, and its stream data: "<none>" for a part it does not have.
struct Parts {
  std::string value, copy, data;
};

Parts parts_of(const std::string& text) {
  Doc d;
  load_with_tree(text, d);
  const Obj* o = find(d, 5);
  if (o == nullptr) return {"<removed>", "<removed>", "<removed>"};
  auto part = [&](ObjPart which) {
    Range r;
    if (!obj_range(d, *o, which, &r)) return std::string("<none>");
    return std::string(reinterpret_cast<const char*>(r.t + r.start), static_cast<size_t>(r.end - r.start));
  };
  return {part(ObjPart::value), part(ObjPart::copy), part(ObjPart::data)};
}

// Hand-written and damaged syntax that PDF readers recover, read the way they
// read it.
TEST(ObjectScan, DamagedSyntaxAsReadersTakeIt) {
  struct Case {
    const char* what;
    std::string text;
    Parts want;
  } cases[] = {
      {"a comment on the header line", "5 0 obj % a font\n<< /A 1 >>\nendobj",
       {"<< /A 1 >>\n", "<< /A 1 >>", "<none>"}},
      {"a comment before a stream's dictionary",
       "5 0 obj %c\r\n<< /Length 2 >>\nstream\nab\nendstream endobj",
       {"<< /Length 2 >>\n", "<< /Length 2 >>", "ab"}},
      {"comments before a bare value", "5 0 obj % one\n% two\n42 endobj", {"42 ", "42", "<none>"}},
      {"no endobj before the next header: the object ends where its dictionary closes",
       "5 0 obj << /Type /Catalog /Pages 902 0 R >>\n6 0 obj << /Type /Pages >> endobj",
       {"<< /Type /Catalog /Pages 902 0 R >>", "<< /Type /Catalog /Pages 902 0 R >>", "<none>"}},
      {"the file's last object without endobj", "5 0 obj << /A 1 >>\n", {"<< /A 1 >>", "<< /A 1 >>", "<none>"}},
      {"the file's last stream without endobj", "5 0 obj << /Length 2 >>\nstream\nab\nendstream\n",
       {"<< /Length 2 >>\n", "<< /Length 2 >>", "ab"}},
      {"a comment in a dictionary is whitespace, whatever it holds",
       "5 0 obj << /A (x) % don't (or <<\n/Length 2 >>\nstream\nab\nendstream endobj",
       {"<< /A (x) % don't (or <<\n/Length 2 >>\n", "<< /A (x) % don't (or <<\n/Length 2 >>", "ab"}},
      {"a dictionary left open ends where its object does",
       "5 0 obj << /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding << /Differences [1 /a]\nendobj",
       {"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding << /Differences [1 /a] >> >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding << /Differences [1 /a] >> >>", "<none>"}},
      {"a dictionary left open with a string left open stays as it was", "5 0 obj << /A (x\nendobj",
       {"<< /A (x\n", "<none>", "<none>"}},
      {"a dictionary opened twice", "5 0 obj << <<\n/A 1 >>\nendobj", {"<<\n/A 1 >>\n", "<<\n/A 1 >>", "<none>"}},
      {"endobj with the next header right after it", "4 0 obj << /A 1 >> endobj5 0 obj << /B 2 >>\nendobj",
       {"<< /B 2 >>\n", "<< /B 2 >>", "<none>"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Parts got = parts_of(c.text);
    EXPECT_EQ(got.value, c.want.value);
    EXPECT_EQ(got.copy, c.want.copy);
    EXPECT_EQ(got.data, c.want.data);
  }
}

TEST(ObjectScan, TheCopyLaterInTheFileWins) {
  // Object 9 inside stream data is removed; removing it must not reorder the
  // two revisions of object 3 that follow.
  const std::string text =
      "20 0 obj << /Length 16 >>\nstream\n9 0 obj 1 endobj\nendstream endobj\n"
      "3 0 obj (old) endobj\n4 0 obj 1 endobj\n3 0 obj (new) endobj";
  Doc d;
  load_with_tree(text, d);
  const Obj* o = find(d, 3);
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(o->offset, kBase + static_cast<int64_t>(text.rfind("3 0 obj")));
}

// Two copies of object 3 and cross-reference tables naming them: a classic
// table at startxref, and an older one its trailer's /Prev names. "@old",
// "@new" and "@text" in a row stand for the offsets of the two copies and of
// the text "3 0 obj" in a string; a table's rows are written in order.
TEST(ObjectScan, ConsistentRowsChooseAmongCopies) {
  const std::string objs = "3 0 obj (old) endobj\n3 0 obj (new) endobj\n6 0 obj (3 0 obj) endobj\n";
  struct Case {
    const char* what;
    std::string newest, older;  // a row for 3 in each table, "" for none
    const char* wins;
  } cases[] = {
      {"no rows: the later copy", "", "", "new"},
      {"a row naming the earlier copy", "@old", "", "old"},
      {"a row naming the later copy", "@new", "", "new"},
      {"rows in both tables, each at a copy: the newest row's", "@old", "@new", "old"},
      {"two rows in one table: its last", "@new@old", "", "old"},
      {"a row at no header: the later copy", "@old", "@text", "new"},
      {"a row at a wrong offset: the later copy", "@bad", "", "new"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string head = kTree + objs;
    std::function<std::string(const std::string&)> row = [&](const std::string& at) -> std::string {
      const size_t second = at.find('@', 1);
      if (second != std::string::npos) return row(at.substr(0, second)) + row(at.substr(second));
      size_t off = 7;
      if (at == "@old") off = head.find("3 0 obj (old)");
      if (at == "@new") off = head.find("3 0 obj (new)");
      if (at == "@text") off = head.find("3 0 obj) endobj");
      char text[64];
      std::snprintf(text, sizeof text, "3 1\n%010zu 00000 n \n", off);
      return at.empty() ? std::string() : std::string(text);
    };
    std::string pdf = head;
    const size_t older = pdf.size();
    pdf += "xref\n0 1\n0000000000 65535 f \n" + row(c.older) + "trailer\n<< /Size 7 >>\n";
    const size_t newest = pdf.size();
    pdf += "xref\n0 1\n0000000000 65535 f \n" + row(c.newest) + "trailer\n<< /Size 7 /Root 901 0 R /Prev " +
           std::to_string(older) + " >>\nstartxref\n" + std::to_string(newest) + "\n%%EOF\n";
    Doc d;
    ASSERT_EQ(load(pdf, d), 0) << g_err;
    const Obj* o = doc_find(d, 3);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->offset, static_cast<int64_t>(head.find(std::string("3 0 obj (") + c.wins)));
  }
}

// An "N G obj" inside a literal string of a well-formed object is text; one
// that a damaged object's string swallows still counts, as the scan has
// always read it.
TEST(ObjectScan, AHeaderInAStringOfAnotherObjectIsText) {
  struct Case {
    const char* what;
    std::string text;
    const char* copy;  // where the winning object 3 begins, or null for the last "3 0 obj"
  } cases[] = {
      {"in a title", "3 0 obj (page) endobj\n6 0 obj << /Title (see 3 0 obj for it) >> endobj",
       "3 0 obj (page)"},
      {"in an array", "3 0 obj (page) endobj\n6 0 obj [(3 0 obj) 1] endobj", "3 0 obj (page)"},
      {"in a stream's dictionary",
       "3 0 obj (page) endobj\n6 0 obj << /A (3 0 obj) /Length 1 >>\nstream\nx\nendstream endobj",
       "3 0 obj (page)"},
      {"in a nested string", "3 0 obj (page) endobj\n6 0 obj << /T (a (3 0 obj) b) >> endobj",
       "3 0 obj (page)"},
      {"not in a string", "3 0 obj (page) endobj\n6 0 obj << /T (a) 3 0 obj (new) >> endobj", nullptr},
      {"in an unclosed string", "3 0 obj (page) endobj\n6 0 obj << /T (a 3 0 obj (new) endobj", nullptr},
      {"in a dictionary that does not close",
       "3 0 obj (page) endobj\n6 0 obj << /T (3 0 obj) endobj", nullptr},
      {"in a value that runs over another object's header",
       "3 0 obj (page) endobj\n6 0 obj << /T (a) 5 0 obj << /U (3 0 obj) >> >> endobj", nullptr},
      {"in a string of stream data that reads as an object",
       "3 0 obj (page) endobj\n5 0 obj << /Length 15 >>\nstream\n9 0 obj << /T (\nendstream endobj\n"
       "3 0 obj (new) endobj\n7 0 obj << /U ) >> endobj",
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Doc d;
    load_with_tree(c.text, d);
    const Obj* o = find(d, 3);
    ASSERT_NE(o, nullptr);
    const size_t want = c.copy ? c.text.find(c.copy) : c.text.rfind("3 0 obj");
    EXPECT_EQ(o->offset, kBase + static_cast<int64_t>(want));
  }
}

// ---- object streams ---------------------------------------------------------

// An object stream holding objects (number, text) pairs, Flate-compressed.
std::string objstm(int num, const std::vector<std::pair<int, std::string>>& objs,
                   const std::string& extra = "", bool flate = true) {
  std::string head, body;
  for (const auto& [n, text] : objs) {
    head += std::to_string(n) + " " + std::to_string(body.size()) + " ";
    body += text + " ";
  }
  const std::string data = flate ? zlib(head + body) : head + body;
  return std::to_string(num) + " 0 obj\n" +
         stream_obj("/Type /ObjStm /N " + std::to_string(objs.size()) + " /First " +
                        std::to_string(head.size()) + (flate ? " /Filter /FlateDecode " : " ") + extra,
                    data) +
         "\nendobj\n";
}

TEST(ObjectStreams, ExpandAndChooseOneEntryPerNumber) {
  const std::string text =
      objstm(20, {{1, "<< /Type /Catalog /Pages 2 0 R >>"}, {2, "<< /Type /Pages /Kids [3 0 R] >>"},
                  {3, "(in first stream)"}, {4, "(a)"}}) +
      objstm(21, {{3, "<< /Type /Page >>"}, {4, "(b)"}, {5, "(c)"}}, "", false) +
      "5 0 obj (direct) endobj\n";
  Doc d;
  ASSERT_EQ(load(text, d), 0) << g_err;
  EXPECT_EQ(d.pages.size(), 1u);
  auto text_of = [&](int64_t n) {
    const Obj* o = doc_find(d, n);
    if (!o) return std::string("<none>");
    if (!o->in_objstm) return std::string("<direct>");
    return std::string(reinterpret_cast<const char*>(o->body), static_cast<size_t>(o->body_len));
  };
  EXPECT_EQ(text_of(3), "<< /Type /Page >> ");  // the later stream wins
  EXPECT_EQ(text_of(4), "(b) ");
  EXPECT_EQ(text_of(5), "<direct>");  // a direct copy beats any contained one
  EXPECT_EQ(text_of(20), "<none>");   // object streams themselves are dropped
  EXPECT_EQ(d.max_num, 5);
}

// A stream that inflates far past its stored size (here 20 MiB from about
// 20 kB) is not kept whole, but gives the same objects: each text cut as the
// header says, a text longer than 1 MiB skipped, the header's numbers read
// across the pieces the decoder hands over.
TEST(ObjectStreams, AStreamInflatingFarKeepsItsObjectsOnly) {
  const int64_t gap = 20 << 20;
  const std::string head = "5 0 6     50 7 " + std::to_string(gap) + " ";
  std::string body = "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>";
  body.resize(static_cast<size_t>(gap), ' ');
  body += "<< /Type /Font /Subtype /Type1 /BaseFont /Symbol >>";
  const std::string data = zlib(head + body);
  ASSERT_LT(data.size(), 100000u);
  const std::string text =
      "20 0 obj\n" +
      stream_obj("/Type /ObjStm /N 3 /First " + std::to_string(head.size()) + " /Filter /FlateDecode",
                 data) +
      "\nendobj\n";
  Doc d;
  load_with_tree(text, d);
  const Obj* five = doc_find(d, 5);
  const Obj* seven = doc_find(d, 7);
  ASSERT_NE(five, nullptr);
  ASSERT_NE(seven, nullptr);
  EXPECT_EQ(doc_find(d, 6), nullptr);  // its text would be 20 MiB long
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(five->body), 50), body.substr(0, 50));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(seven->body), static_cast<size_t>(seven->body_len)),
            "<< /Type /Font /Subtype /Type1 /BaseFont /Symbol >>");
  EXPECT_EQ(seven->body - five->body, 50);  // the texts kept back to back, not the 20 MiB between
}

// The header read in pieces gives what read_int_adv gives on the whole data,
// wherever the pieces end: random headers of numbers with signs, runs of
// whitespace and runs of digits longer than 20 (whose value wraps), cut at
// random places into pieces of 0 to 40 bytes; and a number longer than the
// carry limit ends the reading only when it spans pieces.
TEST(ObjectStreams, HeaderReadInPiecesAsFromTheWhole) {
  std::mt19937 rng(3);
  const char ws[] = {' ', '\n', '\r', '\t', '\f', '\0'};
  for (int round = 0; round < 3000; ++round) {
    std::string data;
    const int count = 1 + static_cast<int>(rng() % 8);
    for (int i = 0; i < count; ++i) {
      data.append(rng() % 3 == 0 ? rng() % 50 : 1, ws[rng() % 6]);
      if (rng() % 6 == 0) data += "+-"[rng() % 2];
      const unsigned digits = rng() % 3 == 0 ? 20 + rng() % 70 : 1 + rng() % 6;
      for (unsigned k = 0; k < digits; ++k) data += static_cast<char>('0' + rng() % 10);
    }
    if (rng() % 5 == 0) data += "x 5";
    const int64_t want = 1 + static_cast<int64_t>(rng() % static_cast<unsigned>(count + 1));
    const auto* t = reinterpret_cast<const uint8_t*>(data.data());
    const int64_t len = static_cast<int64_t>(data.size());
    std::vector<int64_t> whole;
    bool whole_failed = false;
    for (int64_t pos = 0; static_cast<int64_t>(whole.size()) < want;) {
      const int64_t v = read_int_adv(t, len, &pos);
      if (v < 0) {
        whole_failed = true;
        break;
      }
      whole.push_back(v);
    }
    HeaderReader h{want, UINT64_MAX, {}, {}};
    for (int64_t at = 0; at < len && !h.done();) {
      const int64_t n = std::min<int64_t>(len - at, rng() % 41);
      h.feed(t + at, static_cast<uint64_t>(n), false);
      at += n;
    }
    if (!h.done()) h.feed(nullptr, 0, true);
    ASSERT_EQ(h.failed, whole_failed) << round << ": " << data;
    if (!whole_failed) {
      ASSERT_EQ(h.nums, whole) << round << ": " << data;
    }
  }
  const std::string digits = " " + std::string(99, '7') + " ";
  for (uint64_t limit : {uint64_t{50}, uint64_t{200}}) {
    HeaderReader h{1, limit, {}, {}};
    for (size_t at = 0; at < digits.size(); at += 10)
      h.feed(reinterpret_cast<const uint8_t*>(digits.data()) + at, std::min<size_t>(10, digits.size() - at), false);
    EXPECT_EQ(h.failed, limit == 50) << limit;
  }
}

// The header's numbers are read across the decoder's pieces as from the
// whole data: the last offset written with a sign and 3 MiB of leading zeros,
// or after 3 MiB of whitespace (which the reader passes in blocks), gives the
// same objects as the plain header.
TEST(ObjectStreams, HeaderNumbersLongerThanAPieceReadAsAWhole) {
  const int64_t gap = 20 << 20;
  std::string body = "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>";
  body.resize(static_cast<size_t>(gap), ' ');
  body += "(seven)";
  for (const std::string& fill : {"+" + std::string(3 << 20, '0'), std::string(3 << 20, ' ')}) {
    const std::string head = "5 0 6 50 7 " + fill + std::to_string(gap) + " ";
    const std::string text =
        "20 0 obj\n" +
        stream_obj("/Type /ObjStm /N 3 /First " + std::to_string(head.size()) + " /Filter /FlateDecode",
                   zlib(head + body)) +
        "\nendobj\n";
    Doc d;
    load_with_tree(text, d);
    const Obj* five = doc_find(d, 5);
    const Obj* seven = doc_find(d, 7);
    ASSERT_NE(five, nullptr) << fill[0];
    ASSERT_NE(seven, nullptr) << fill[0];
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(five->body), 50), body.substr(0, 50));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(seven->body), static_cast<size_t>(seven->body_len)),
              "(seven)");
  }
}

// The order the copies of each number are read in is the plain sort of
// (number, index) pairs, whether the numbers are counted into place (dense)
// or sorted (sparse, or a number below 1): random tables of both kinds, with
// repeated numbers, skipped entries and numbers past the limit.
TEST(ObjectTable, EntriesByNumberIsTheSortedOrder) {
  std::mt19937_64 rng(7);
  struct Kind {
    const char* what;
    int64_t lo, hi;  // the range numbers are drawn from
  } kinds[] = {
      {"dense", 1, 60},          {"dense with gaps", 0, 1500},     {"sparse", 1, 5000000},
      {"past the limit", kMaxObjNum - 20, kMaxObjNum + 20}, {"below 1", -3, 40},
  };
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.what);
    for (int round = 0; round < 50; ++round) {
      const size_t n = rng() % 400;
      ObjVec objs(n);
      std::vector<uint8_t> skip(n);
      std::vector<std::pair<int64_t, int32_t>> want;
      for (size_t i = 0; i < n; ++i) {
        objs[i].num = k.lo + static_cast<int64_t>(rng() % static_cast<uint64_t>(k.hi - k.lo + 1));
        skip[i] = rng() % 8 == 0;
        if (objs[i].num <= kMaxObjNum && !skip[i]) want.emplace_back(objs[i].num, static_cast<int32_t>(i));
      }
      std::sort(want.begin(), want.end());
      EXPECT_EQ(entries_by_number(objs, skip), want);
    }
  }
}

TEST(ObjectStreams, StreamsPassedOver) {
  const std::string good = "<< /Type /Page >>";
  struct Case {
    const char* what;
    std::string stream;
  } cases[] = {
      {"/N 0", "20 0 obj\n" + stream_obj("/Type /ObjStm /N 0 /First 4", "3 0 " + good) + "\nendobj\n"},
      {"/N 100001",
       "20 0 obj\n" + stream_obj("/Type /ObjStm /N 100001 /First 4", "3 0 " + good) + "\nendobj\n"},
      {"a bad zlib header",
       "20 0 obj\n" + stream_obj("/Type /ObjStm /N 1 /First 4 /Filter /FlateDecode", "3 0 <<>>") +
           "\nendobj\n"},
      {"a negative number in the header",
       "20 0 obj\n" + stream_obj("/Type /ObjStm /N 1 /First 5", "-3 0 " + good) + "\nendobj\n"},
      {"fewer pairs than /N",
       "20 0 obj\n" + stream_obj("/Type /ObjStm /N 2 /First 4", "3 0 " + good) + "\nendobj\n"},
      {"/First beyond the data",
       "20 0 obj\n" + stream_obj("/Type /ObjStm /N 1 /First 400", "3 0 " + good) + "\nendobj\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Doc d;
    const std::string tree = "1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
                             "2 0 obj << /Type /Pages /Kids [3 0 R] >> endobj\n";
    EXPECT_EQ(load(tree + c.stream, d), -1);  // object 3 never appears
    EXPECT_EQ(doc_find(d, 3), nullptr);
  }
}

}  // namespace
