#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include "doc_test_util.h"
#include "documents/text_extraction.h"

namespace parlenza::documents {
namespace {

using test::ScratchDir;
using test::writeBytes;

TEST(ExtractTextFromRTF, Table) {
  // White space is collapsed after the markup is gone. In the first row the escape becomes a space
  // next to the one already there, so "Caf", two spaces and "ok" end as "Caf ok". A control word
  // takes one following space with it: of the two after \b0 in the second row, one is left to part
  // "bold" from "text".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({\rtf1\ansi{\fonttbl\f0 Arial;}\f0\fs24 Caf\'e9 ok})", "Arial;Caf ok"},
      {R"(\li-720 Indented \b bold\b0  text)", "Indented bold text"},
      {R"(\b0bold)", "bold"},        // digits end a control word
      {R"(a\\par b)", R"(a\b)"},     // an escaped backslash starts no control word
      {R"(\~ \{x\})", R"(\~ \x\)"},  // control symbols stay; braces go
      {R"(Caf\'E9s and \'4 half)", "Caf s and \\'4 half"},
      // Escapes are replaced before control words are removed, so the space that
      // replaced the escape is taken as the control word's delimiter.
      {R"(a\par\'41x)", "ax"},
      {"one\r\n\ttwo  three", "one two three"},
      {"", ""},
      // Raw bytes of the file's code page are not UTF-8: the text must still be.
      {"caf\xe9 \xe2\x80\xa8 d\xc3\xa9j\xe0", "caf\xEF\xBF\xBD d\xC3\xA9j\xEF\xBF\xBD"},
  };
  for (const auto& [rtf, expected] : cases) EXPECT_EQ(extractTextFromRTF(rtf), expected) << rtf;
}

// Word processors write every character beyond the code page as \uN (a signed 16-bit
// number) followed by a fallback for older readers, usually a \'hh escape or "?".
TEST(ExtractTextFromRTF, UnicodeEscapesGiveTheirCharacters) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"(caf\u233\'e9 ok)", "caf\xC3\xA9 ok"},
      {R"({\loch \u1055\'3f\u1088\'3f\u1080\'3f, \u1084\'3f\u1080\'3f\u1088\'3f.})",
       "\xD0\x9F\xD1\x80\xD0\xB8, \xD0\xBC\xD0\xB8\xD1\x80."},  // Cyrillic
      {R"(\u26085?\u26412?)", "\xE6\x97\xA5\xE6\x9C\xAC"},      // a "?" fallback
      {R"(\uc0\u233 t\u233)", "\xC3\xA9t\xC3\xA9"},             // \uc0: no fallback
      {R"(\uc2\u233\'e9\'65x)", "\xC3\xA9x"},                   // two fallback characters
      {R"(\u-3913\'3f)", "\xEF\x82\xB7"},                       // negative: + 65536
      {R"(\u-10179?\u-8704?)", "\xF0\x9F\x98\x80"},             // a surrogate pair
      {R"(\u-10179? alone)", "\xEF\xBF\xBD alone"},             // a lone surrogate
      {R"(\ul underlined\ulnone  \uc1)", "underlined"},         // other \u... words
  };
  for (const auto& [rtf, expected] : cases) EXPECT_EQ(extractTextFromRTF(rtf), expected) << rtf;
}

TEST(BestEffortBinaryText, Table) {
  using namespace std::string_literals;
  // The s suffix makes each literal a std::string of its full length; as plain C strings the rows
  // with \x00 would end at the first zero byte. A run of unusable bytes counts as one gap, so 00
  // 00 between A and B gives a single space.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"\x41\x00\x00\x42\xFF\x43"s, "A B C"},
      {"\tTab\x7F\x01"s, "Tab"},
      {"h\xC3\xA9llo\x01w\xC3\xB6rld"s, "h\xC3\xA9llo w\xC3\xB6rld"},
      {"cut \xC3 short"s, "cut short"},
      {"line\r\nbreaks\nvanish"s, "line breaks vanish"},
      {"next\xC2\x85line"s, "next line"},  // U+0085 is kept, then split off as white space
      {"\x00\x00\x00"s, ""},
      {""s, ""},
  };
  for (const auto& [bytes, expected] : cases) EXPECT_EQ(bestEffortBinaryText(bytes), expected);
}

TEST(ExtractTextFromXmlParts, Table) {
  const std::string ns = R"( xmlns:w="urn:w" xmlns:a="urn:a")";
  // Two expected texts are kept because the two functions differ when the XML breaks inside a t
  // element. The Word reader still adds that element's space, giving "Good" and two spaces, while
  // the slide reader adds nothing for it and stops at "Good" and one space.
  struct Case {
    const char* what;
    std::string xml;
    std::string word, slide;
  };
  // An element that ends properly adds its own text and then one space, even when it is empty, so
  // a lone <t/> gives " ". Only the local name t counts, whatever the prefix.
  const std::vector<Case> cases = {
      {"two runs", test::wordPart({"Hello", "World"}), "Hello World ", "Hello World "},
      {"any prefix or none", "<r" + ns + "><a:t>x</a:t><t>y</t><w:t>z</w:t></r>", "x y z ",
       "x y z "},
      {"undeclared prefix", "<w:t>Hi</w:t>", "Hi ", "Hi "},
      {"entities decoded", "<t>&amp;lt; caf&#233;</t>", "&lt; caf\xC3\xA9 ", "&lt; caf\xC3\xA9 "},
      {"child element text left out", "<r><t>a<b>skipped</b>c</t></r>", "ac ", "ac "},
      {"similar names are not t", "<r><tab/><tc>no</tc><t/></r>", " ", " "},
      {"error inside an element", "<r><t>Good</t><t>Bad &bogus; x</t><t>Never</t></r>", "Good  ",
       "Good "},
      {"input ends inside an element", "<r><t>One</t><t>Tw", "One  ", "One "},
      {"error between elements", "<r><t>One</t><<t>Two</t></r>", "One ", "One "},
      {"not XML", "plain words", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(extractTextFromWordXML(c.xml), c.word) << c.what;
    EXPECT_EQ(extractTextFromPptSlideXML(c.xml), c.slide) << c.what;
  }
}

TEST(ExtractTextFromFile, DispatchesOnTheKindInAnyCase) {
  using namespace std::string_literals;
  ScratchDir dir;
  // The content is chosen to tell the paths apart: plain kinds return it untouched with its line
  // break, RTF drops the braces and the control word but keeps bytes 00 and 01, and the binary
  // kinds keep the braces but lose those two bytes.
  const std::string raw = "raw {\\b text} \x00\x01 stays\r\n"s;
  writeBytes(dir.file("f"), raw);
  struct Case {
    const char* kind;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"txt", raw},
      {"TXT", raw},
      {"", raw},
      {"md", raw},
      {"rtf", "raw text \x00\x01 stays"s},
      {"Rtf", "raw text \x00\x01 stays"s},
      {"doc", "raw {\\b text} stays"},
      {"PPT", "raw {\\b text} stays"},
      {"docx", ""},  // not an archive
      {"pptx", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(extractTextFromFile(dir.file("f"), c.kind), c.expected) << c.kind;

  for (const char* kind : {"txt", "rtf", "pdf", "docx", "pptx", "doc", "ppt", "bin"})
    EXPECT_EQ(extractTextFromFile(dir.file("missing"), kind), "") << kind;
  EXPECT_EQ(extractTextFromFile(dir.file(""), "txt"), "");  // a folder
}

TEST(ExtractTextFromFile, FilesPastTheSizeLimitGiveNothing) {
  ScratchDir dir;
  {  // sparse: no disk space or time spent on the zeros
    writeBytes(dir.file("huge"), "text at the start");
    // One byte past the limit is the smallest size that must be refused, so a check that is off by
    // one shows here.
    std::filesystem::resize_file(dir.file("huge"), kMaxFileBytes + 1);
  }
  for (const char* kind : {"txt", "rtf", "doc", "pdf", "docx"})
    EXPECT_EQ(extractTextFromFile(dir.file("huge"), kind), "") << kind;

  // Shrinking to 1 << 20 = 1048576 bytes keeps the start of the file. That it reads again shows
  // that the size alone emptied the results above; only the start is compared because zeros fill
  // the rest.
  std::filesystem::resize_file(dir.file("huge"), 1 << 20);
  EXPECT_TRUE(extractTextFromFile(dir.file("huge"), "txt").starts_with("text at the start"));
}

// A pipe has no end until something writes to it: reading one (a named pipe dropped on the
// window) waited for ever, and the program could not even quit.
TEST(ExtractTextFromFile, APipeGivesNothingAtOnce) {
  ScratchDir dir;
  const std::string pipe = dir.file("pipe");
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  for (const char* kind : {"txt", "rtf", "doc", "ppt", "pdf", "docx", "pptx"}) {
    SCOPED_TRACE(kind);
    std::promise<std::string> read;
    std::future<std::string> text = read.get_future();
    std::thread reader([&] { read.set_value(extractTextFromFile(pipe, kind)); });
    const bool ended = text.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    if (!ended) {
      // Let the stuck reader go: it sees a writer come and go, and the end of the pipe.
      const int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
    }
    reader.join();
    EXPECT_TRUE(ended);
    EXPECT_EQ(text.get(), "");
  }
}

}  // namespace
}  // namespace parlenza::documents
