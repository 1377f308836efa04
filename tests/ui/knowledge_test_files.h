#pragma once

// Small documents of every kind the knowledge base and the attachments read, written
// by the tests themselves.

#include <gtest/gtest.h>
#include <zip.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>

#include "support/fake_ollama.h"
#include "support/temp_dir.h"
#include "ui/chat_gui.h"
#include "ui/dialogs/file_dialogs.h"
#include "ui/gui_harness.h"
#include "ui/widgets/themed_menu_entry.h"

namespace parlenza::test {

/** A one-page PDF showing `text` (ASCII, no parentheses or backslashes) in Helvetica. */
inline void writeTinyPdf(const std::filesystem::path& path, const std::string& text) {
  const std::string stream = "BT /F1 12 Tf 72 720 Td (" + text + ") Tj ET\n";
  const std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
      "/Resources << /Font << /F1 5 0 R >> >> >>",
      "<< /Length " + std::to_string(stream.size()) + " >>\nstream\n" + stream + "endstream",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
  };
  std::string pdf = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (std::size_t off : offsets) {
    char line[32];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
    pdf += line;
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\n";
  pdf += "startxref\n" + std::to_string(xref) + "\n%%EOF\n";
  writeFile(path, pdf);
}

/** A ZIP archive holding `entries` (name, bytes) in that order. */
inline void writeZip(const std::filesystem::path& path,
                     const std::vector<std::pair<std::string, std::string>>& entries) {
  int error = 0;
  zip_t* archive = zip_open(path.string().c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(archive, nullptr) << "zip_open failed: " << error;
  for (const auto& [name, bytes] : entries) {
    zip_source_t* source = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
    ASSERT_NE(source, nullptr);
    ASSERT_GE(zip_file_add(archive, name.c_str(), source, ZIP_FL_OVERWRITE), 0);
  }
  // The buffers are read here, while `entries` is still alive.
  ASSERT_EQ(zip_close(archive), 0);
}

/** A Word document with one paragraph per element of `paragraphs`. */
inline void writeDocx(const std::filesystem::path& path,
                      const std::vector<std::string>& paragraphs) {
  std::string body;
  for (const auto& p : paragraphs) body += "<w:p><w:r><w:t>" + p + "</w:t></w:r></w:p>";
  writeZip(path, {{"[Content_Types].xml", "<?xml version=\"1.0\"?><Types/>"},
                  {"word/document.xml",
                   "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                   "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/"
                   "2006/main\"><w:body>" +
                       body + "</w:body></w:document>"}});
}

/** A presentation with one slide showing `text`. */
inline void writePptx(const std::filesystem::path& path, const std::string& text) {
  writeZip(path, {{"ppt/slides/slide1.xml",
                   "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                   "<p:sld xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\" "
                   "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\">"
                   "<p:cSld><p:spTree><p:sp><p:txBody><a:p><a:r><a:t>" +
                       text + "</a:t></a:r></a:p></p:txBody></p:sp></p:spTree></p:cSld></p:sld>"}});
}

/** File pickers that answer with the paths a test queued, as a user would pick them. */
class ScriptedFileDialogs : public ui::FileDialogs {
 public:
  /** The next openFile answers with `path` (nullopt: the user cancels). */
  void queue(std::optional<std::string> path) { answers_.push_back(std::move(path)); }
  /** The extensions and the dismiss button the last openFile offered. */
  QStringList lastExtensions;
  QString lastDismissText;
  int opened = 0;

  void saveFile(QWidget*, const QString&, const QString&, Done done) override { answerLater(done); }
  void openFile(QWidget*, const QString&, const QStringList& extensions, const QString& dismissText,
                Done done) override {
    lastExtensions = extensions;
    lastDismissText = dismissText;
    ++opened;
    answerLater(std::move(done));
  }
  void chooseFolder(QWidget*, const QString&, Done done) override { answerLater(done); }

 private:
  void answerLater(Done done) {
    std::optional<std::string> answer;
    if (!answers_.empty()) {
      answer = std::move(answers_.front());
      answers_.pop_front();
    }
    // A real dialog answers from the event loop, after the call returned.
    QTimer::singleShot(0, [done = std::move(done), answer] { done(answer); });
  }
  std::deque<std::optional<std::string>> answers_;
};

/** The chat model the tests talk to. */
inline constexpr const char* kChatModel = "llama3.2:1b";

/**
 * The controller of GuiHarness (temporary program folder, in-memory preferences, the
 * fake model server) with a chat model and the embedding model on the server, a fixed
 * clock and file pickers that also record what they offered.
 */
class KnowledgeGuiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    harness = std::make_unique<GuiHarness>(harnessOptions());
    dir = &harness->dir;
    server = harness->server.get();
    gui = harness->gui.get();
    ASSERT_TRUE(server->running());
    FakeModel chat;
    chat.name = kChatModel;
    FakeModel embed;
    embed.name = "nomic-embed-text";
    server->setModels({chat, embed});
  }

  void TearDown() override {
    closeDialogs();
    harness.reset();
  }

  /** A fresh controller on the same folder, as at the next start of the program. */
  void restart() {
    closeDialogs();
    harness->restart(harnessOptions());
    gui = harness->gui.get();
  }

  std::string kbFile(const char* name) const {
    return dir->file(std::string("knowledge_base/") + name);
  }

  /** Waits, serving the event loop, until `pred` holds; false after the deadline. */
  template <class Pred>
  static bool waitFor(Pred pred) {
    return waitUntil(pred);
  }

  std::string status() const { return statusLabel(gui)->text().toStdString(); }

  bool waitForStatus(const std::string& text) {
    return waitFor([&] { return status() == text; });
  }

  /** The open dialog with that title, if any. */
  static QDialog* dialog(const QString& title) { return findDialog(title); }

  static QDialog* waitForDialog(const QString& title) {
    QDialog* found = nullptr;
    if (!waitUntil([&] { return (found = findDialog(title)) != nullptr; })) return nullptr;
    return found;
  }

  /** The texts of every label in `w`, joined by line feeds. */
  static std::string labelTexts(QWidget* w) {
    std::string out;
    for (QLabel* l : w->findChildren<QLabel*>()) out += l->text().toStdString() + "\n";
    return out;
  }

  static void click(QDialog* d, const QString& buttonText) {
    ASSERT_NE(d, nullptr);
    QPushButton* b = findButton(d, buttonText);
    ASSERT_NE(b, nullptr) << "no button " << buttonText.toStdString();
    b->click();
  }

  static void closeDialogs() {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible()) d->reject();
    QCoreApplication::processEvents();
  }

  /** Picks `path` in the next file dialog and opens it with `open`. */
  template <class Open>
  void pick(const std::filesystem::path& path, Open open) {
    dialogs->queue(path.string());
    open();
  }

  /** Imports one file and waits for the import to end with `expectedStatus`. */
  void importFile(const std::filesystem::path& path, const std::string& expectedStatus) {
    pick(path, [&] { gui->showImportDocumentsDialog(); });
    ASSERT_TRUE(waitForStatus(expectedStatus)) << "status: " << status();
  }

  /** Sends `text` and returns the content of the last message of the chat request. */
  std::string sendAndCapturePrompt(const std::string& text) {
    const std::size_t before = server->requestsTo("/api/chat").size();
    inputEntry(gui)->setPlainText(QString::fromStdString(text));
    sendButton(gui)->click();
    if (!waitFor([&] { return server->requestsTo("/api/chat").size() > before; })) {
      ADD_FAILURE() << "no chat request; status: " << status();
      return {};
    }
    EXPECT_TRUE(waitFor([&] { return !gui->core().conversation().isProcessing(); }));
    auto body = nlohmann::json::parse(server->requestsTo("/api/chat").back().body);
    return body["messages"].back()["content"].get<std::string>();
  }

  std::shared_ptr<ScriptedFileDialogs> dialogs = std::make_shared<ScriptedFileDialogs>();
  std::unique_ptr<GuiHarness> harness;
  // Parts of the harness, for brevity.
  TempDir* dir = nullptr;
  FakeOllama* server = nullptr;
  ui::ChatGUI* gui = nullptr;

 private:
  GuiHarnessOptions harnessOptions() {
    GuiHarnessOptions options;
    options.adjust = [this](ui::ChatGUIOptions& o) {
      o.core.clock = [] { return base::Timestamp::fromUnixWithOffset(1765621622, 0, 3600); };
      o.fileDialogs = dialogs;
    };
    return options;
  }
};

}  // namespace parlenza::test
