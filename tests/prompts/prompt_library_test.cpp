/*
 * Tests how prompts are turned into JSON and back, how a library object keeps them in a file, and
 * how prompt text is inserted and previewed. The codec and text tests work on strings alone. The
 * file tests each get a fresh temporary directory, put a file, a pipe or nothing at the library's
 * path, run the library, then compare both its list in memory and the raw bytes on disk. Damaged
 * input must survive under another name, so several tests also count the files kept aside.
 */
#include "prompts/prompt_library.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/temp_dir.h"

namespace parlenza::prompts {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes exact for comparison. A file that can't be opened reads as an empty
// string.
std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The temporary stream is destroyed at the end of the statement, so the bytes are flushed and
// closed before the library opens the file.
void writeAll(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

class PromptFiles : public ::testing::Test {
 protected:
  std::string path(const std::string& name = "prompts.json") const {
    return (dir_ / name).string();
  }
  // Finds the copies by the ".corrupt-" part of their names, whatever comes before or after it.
  std::vector<fs::path> keptAside() const {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir_))
      if (e.path().filename().string().find(".corrupt-") != std::string::npos)
        out.push_back(e.path());
    return out;
  }
  test::TempDir temp_;
  // Initialised from temp_, so it has to stay declared after it.
  const fs::path dir_ = temp_.path();
};

TEST(PromptCodec, ReferenceFileRoundTripsByteForByte) {
  const char* dir = std::getenv("PARLENZA_FIXTURES");
  // The environment variable, when set, takes the place of the directory compiled in.
  const std::string bytes = readAll(fs::path(dir ? dir : PARLENZA_FIXTURES_DIR) / "prompts.json");
  ASSERT_FALSE(bytes.empty());
  auto decoded = decodePrompts(bytes);
  ASSERT_TRUE(decoded.ok()) << decoded.error().message();
  ASSERT_EQ(decoded->size(), 2u);
  EXPECT_TRUE((*decoded)[0].isDefault);
  EXPECT_EQ((*decoded)[1], (Prompt{"Mine <x>", "line one\nline two & more", "", false}));
  // Comparing bytes also pins key order, indentation and escaping, which a comparison of decoded
  // prompts would miss.
  EXPECT_EQ(encodePrompts(*decoded), bytes);
}

TEST(PromptCodec, MissingKeysAreEmptyWrongShapesAreErrors) {
  // Unknown keys are skipped, and an empty object, a null entry and a null flag each still yield a
  // default prompt, so four entries give four prompts.
  auto lenient = decodePrompts(
      R"({"prompts": [{"title": "T", "extra": 1}, {}, null, {"is_default": null}], "v": 2})");
  ASSERT_TRUE(lenient.ok()) << lenient.error().message();
  EXPECT_EQ(*lenient, (std::vector<Prompt>{{"T", "", "", false}, {}, {}, {}}));
  for (const char* text : {"{}", R"({"prompts": null})", R"({"prompts": []})"}) {
    auto empty = decodePrompts(text);
    ASSERT_TRUE(empty.ok()) << text;
    EXPECT_TRUE(empty->empty()) << text;
  }
  // Covers cut-off JSON, a root that is no object, a list that is no array, an entry that is no
  // object, and title and flag values of the wrong type.
  for (const char* text :
       {"{", "[]", R"({"prompts": {}})", R"({"prompts": ["x"]})", R"({"prompts": [{"title": 5}]})",
        R"({"prompts": [{"is_default": "true"}]})"}) {
    auto bad = decodePrompts(text);
    ASSERT_FALSE(bad.ok()) << text;
    EXPECT_TRUE(bad.error().is(base::ErrorKind::Decode)) << text;
  }
}

TEST_F(PromptFiles, FirstStartWritesTheTenBuiltInPrompts) {
  PromptLibrary library(path());
  ASSERT_TRUE(library.loadOrCreate().ok());
  const std::vector<Prompt> defaults = getDefaultPrompts();
  ASSERT_EQ(defaults.size(), 10u);
  EXPECT_EQ(defaults[0], (Prompt{"Explain Like I'm 5",
                                 "Explain this concept in simple terms that a 5-year-old could "
                                 "understand:",
                                 "Learning", true}));
  EXPECT_EQ(defaults[9].title, "Data Analysis");
  EXPECT_EQ(library.prompts, defaults);
  auto onDisk = decodePrompts(readAll(path()));
  ASSERT_TRUE(onDisk.ok());
  EXPECT_EQ(*onDisk, defaults);  // every one written with "is_default": true
  EXPECT_TRUE(keptAside().empty());
}

TEST_F(PromptFiles, AnEmptyListStaysEmpty) {
  writeAll(path(), R"({"prompts": []})");
  PromptLibrary library(path());
  ASSERT_TRUE(library.loadOrCreate().ok());
  EXPECT_TRUE(library.prompts.empty());
  // The raw text is unchanged, so an empty list is not taken for a first start and refilled.
  EXPECT_EQ(readAll(path()), R"({"prompts": []})");
}

TEST_F(PromptFiles, DamagedFileIsKeptAsideAndReplacedByTheBuiltIns) {
  // The first text breaks off in mid-string; the second is valid JSON of the wrong shape. Both
  // count as damage.
  for (const std::string& damaged : {std::string("{\"prompts\": [{\"title\": \"Mine"),
                                     std::string(R"({"prompts": {"title": "Mine"}})")}) {
    SCOPED_TRACE(damaged);
    writeAll(path(), damaged);
    PromptLibrary library(path());
    ASSERT_TRUE(library.loadOrCreate().ok());
    EXPECT_EQ(library.prompts, getDefaultPrompts());
    EXPECT_EQ(readAll(path()), encodePrompts(getDefaultPrompts()));
    auto aside = keptAside();
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(readAll(aside[0]), damaged);
    // Both passes share one directory, so the copy must go or the next count would be 2.
    fs::remove(aside[0]);
  }
}

TEST_F(PromptFiles, APipeInTheFilesPlaceIsLeftAloneAndTheBuiltInsServe) {
  // Opening a pipe for reading normally blocks until a writer appears, so a library that simply
  // opened the path would hang here.
  ASSERT_EQ(::mkfifo(path().c_str(), 0600), 0);
  PromptLibrary library(path());
  auto loaded = library.loadOrCreate();  // returns at once: no wait for a writer
  ASSERT_FALSE(loaded.ok());
  EXPECT_NE(loaded.error().message().find("not a regular file"), std::string::npos);
  EXPECT_EQ(library.prompts, getDefaultPrompts());
  auto saved = library.save();
  ASSERT_FALSE(saved.ok());
  EXPECT_NE(saved.error().message().find("left untouched"), std::string::npos);
  EXPECT_TRUE(fs::is_fifo(path()));
  EXPECT_TRUE(keptAside().empty());
}

TEST_F(PromptFiles, AddEditAndDeleteRules) {
  // Nothing is loaded first: the indices below rely on a new library already holding the ten
  // built-ins. The added prompt gets index 10, and 11 is the first index past the end.
  PromptLibrary library(path());
  EXPECT_FALSE(library.addPrompt("", "content", "c"));
  EXPECT_FALSE(library.addPrompt("title", "", "c"));
  ASSERT_TRUE(library.addPrompt(" ", "My text", ""));  // white space is text
  EXPECT_EQ(library.prompts.back(), (Prompt{" ", "My text", "General", false}));

  // A built-in prompt stays built in when edited; an empty category stays empty.
  ASSERT_TRUE(library.editPrompt(1, "Review", "Look at this:", ""));
  EXPECT_EQ(library.prompts[1], (Prompt{"Review", "Look at this:", "", true}));
  EXPECT_FALSE(library.editPrompt(1, "", "x", "y"));
  EXPECT_FALSE(library.editPrompt(11, "t", "x", "y"));
  EXPECT_FALSE(library.editPrompt(-1, "t", "x", "y"));

  EXPECT_FALSE(library.deletePrompt(0));  // built in
  EXPECT_FALSE(library.deletePrompt(-1));
  EXPECT_FALSE(library.deletePrompt(11));
  ASSERT_TRUE(library.addPrompt("Second", "More", "Mine"));
  // Removes the user prompt at index 10 of twelve, so "Second" moves down from 11 to 10.
  ASSERT_TRUE(library.deletePrompt(10));
  ASSERT_EQ(library.prompts.size(), 11u);
  EXPECT_EQ(library.prompts[10].title, "Second");

  ASSERT_TRUE(library.save().ok());
  const std::string text = readAll(path());
  // The closing brace directly after the category shows that no further key follows.
  EXPECT_NE(text.find("\"title\": \"Second\",\n      \"content\": \"More\",\n      \"category\": "
                      "\"Mine\"\n    }"),
            std::string::npos);  // a user prompt has no "is_default"
  PromptLibrary reloaded(path());
  ASSERT_TRUE(reloaded.load().ok());
  EXPECT_EQ(reloaded.prompts, library.prompts);
}

TEST_F(PromptFiles, MovingTheLibraryWritesTheNewFileAtOnce) {
  PromptLibrary library(path());
  ASSERT_TRUE(library.loadOrCreate().ok());
  ASSERT_TRUE(library.addPrompt("Mine", "Text", "Cat"));
  ASSERT_TRUE(library.moveTo(path("elsewhere.json")).ok());
  EXPECT_EQ(library.filePath, path("elsewhere.json"));
  EXPECT_EQ(readAll(path("elsewhere.json")), library.encode());
  // "Mine" was added after the first write and not saved here, so this file still holds just the
  // built-ins.
  EXPECT_EQ(readAll(path()), encodePrompts(getDefaultPrompts()));  // the old file is left as it was
}

TEST(PromptText, InsertionAndPreview) {
  struct Case {
    const char* current;
    const char* expected;
  };
  // A space is put in between unless the text is empty or ends in a space or newline; a tab does
  // not count as a separator.
  for (const Case& c :
       {Case{"Hello", "Hello Do this:"}, Case{"Hello ", "Hello Do this:"},
        Case{"line\n", "line\nDo this:"}, Case{"", "Do this:"}, Case{"tab\t", "tab\t Do this:"}})
    EXPECT_EQ(insertPromptIntoText(c.current, "Do this:"), c.expected) << c.current;

  // Exactly 100 bytes pass unchanged; 150 are cut to 97 plus three dots, which makes 100 again.
  const std::string hundred(100, 'x');
  EXPECT_EQ(contentPreview(hundred), hundred);
  EXPECT_EQ(contentPreview(std::string(150, 'y')), std::string(97, 'y') + "...");
  // 96 + 3 * 2 = 102 bytes though just 99 characters, so the limit counts bytes. A cut at 97 would
  // split the first two-byte letter, hence the step back to 96.
  EXPECT_EQ(contentPreview(std::string(96, 'z') + "ééé"), std::string(96, 'z') + "...");
}

}  // namespace
}  // namespace parlenza::prompts
