// The knowledge and model controllers without a window: attachments that belong to
// the chat that asked for them, retrieval in a send, the user's pick against a
// discovery pass, and downloads.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>

#include "appcore/core_harness.h"
#include "documents/pdf_module.h"
#include "models/model_ref.h"
#include "platform/platform.h"
#include "support/fake_runs.h"

namespace parlenza::test {
namespace {

using namespace std::chrono_literals;

/** An attachment reader that holds every read until released. */
struct GatedReader {
  std::mutex mutex;
  std::condition_variable cv;
  bool released = false;
  documents::Attachment operator()(const std::string& path) {
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return released; });
    documents::Attachment a;
    a.name = std::filesystem::path(path).filename().string();
    a.path = path;
    a.kind = "txt";
    a.text = "the text of " + a.name;
    return a;
  }
  void release() {
    std::lock_guard lock(mutex);
    released = true;
    cv.notify_all();
  }
};

std::string lastPrompt(FakeOllama& server) {
  auto body = nlohmann::json::parse(server.requestsTo("/api/chat").back().body);
  return body["messages"].back()["content"].get<std::string>();
}

TEST(Attachments, AFileStillBeingReadBelongsToTheChatThatAskedAndASendWaitsForIt) {
  auto gate = std::make_shared<GatedReader>();
  CoreHarness h(true, [gate](appcore::AppCoreOptions& o) {
    o.readAttachment = [gate](const std::string& p) { return (*gate)(p); };
  });
  FakeModel m1;
  m1.name = "m1";
  h.server->setModels({m1});
  h.models().setSelected(models::ModelRef::server("m1"));
  QSignalSpy finished(&h.conversation(), &appcore::ConversationController::requestFinished);

  // A send made while the file is read waits for it, saying so, then goes with it.
  h.knowledge().attach("/data/notes.txt");
  h.conversation().send("summarise");
  EXPECT_EQ(h->status(), "Reading notes.txt...");
  QTest::qWait(100);
  EXPECT_TRUE(h.server->requestsTo("/api/chat").empty());
  gate->release();
  ASSERT_TRUE(waitFor([&] { return finished.count() == 1; }));
  EXPECT_EQ(lastPrompt(*h.server),
            "\n\n--- Attachment: notes.txt (TXT) ---\nthe text of notes.txt\n\nsummarise");

  // A reading that ends after a new chat was started is not attached to the new chat.
  auto gate2 = std::make_shared<GatedReader>();
  h.restart([gate2](appcore::AppCoreOptions& o) {
    o.readAttachment = [gate2](const std::string& p) { return (*gate2)(p); };
  });
  h.knowledge().attach("/data/old.txt");
  h.conversation().startNewChat();
  EXPECT_FALSE(h.knowledge().attachmentBeingRead().has_value());
  gate2->release();
  ASSERT_TRUE(waitFor([&] { return h->tasks().running() == 0; }));
  QCoreApplication::processEvents();
  EXPECT_TRUE(h.knowledge().attachments().empty());
}

TEST(Knowledge, WithoutPdfSupportAPdfIsNeitherAttachedNorImportedAndTheUserIsToldWhy) {
  CoreHarness h;
  const std::string module = h.dir.file("nowhere") + "/parlenza_pdf.so";
  documents::setPdfModuleFolderForTesting(h.dir.file("nowhere"));
  struct Restore {
    ~Restore() { documents::setPdfModuleFolderForTesting(std::nullopt); }
  } restore;
  writeFile(h.dir.file("paper.pdf"), "%PDF-1.4 whatever is inside");
  const std::string why = "PDF support is not installed (" + module +
                          ": cannot open shared object file: No such file or directory)";

  QSignalSpy ready(&h.knowledge(), &appcore::KnowledgeController::attachmentsReady);
  h.knowledge().attach(h.dir.file("paper.pdf"));
  ASSERT_TRUE(waitFor([&] { return ready.count() == 1; }));
  EXPECT_EQ(h->status(), "Cannot attach paper.pdf: " + why);
  EXPECT_TRUE(h.knowledge().attachments().empty());

  QSignalSpy errors(h.core.get(), &appcore::AppCore::errorRaised);
  h.knowledge().importDocument(h.dir.file("paper.pdf"));
  ASSERT_TRUE(waitFor([&] { return errors.count() == 1; }));
  EXPECT_EQ(errors[0][0].toString().toStdString(), why);
  EXPECT_EQ(h->status(), "Failed to import paper.pdf");
  EXPECT_TRUE(h.knowledge().base()->documents().empty());
}

// A file whose text could not be read is still attached (it is listed like any other), but
// the user is told that no text came of it: the label alone read as if the model had it.
TEST(Attachments, AFileWithoutReadableTextIsAttachedAndTheUserIsToldSo) {
  CoreHarness h;
  const std::vector<std::pair<std::string, std::string>> files = {
      {"empty.txt", ""},
      {"blanks.txt", " \n\t\n"},
      {"broken.docx", "not a zip archive at all"},
      {"notes.txt", "the notes"},
  };
  QSignalSpy ready(&h.knowledge(), &appcore::KnowledgeController::attachmentsReady);
  for (const auto& [name, bytes] : files) {
    SCOPED_TRACE(name);
    writeFile(h.dir.file(name), bytes);
    const int before = ready.count();
    h.knowledge().attach(h.dir.file(name));
    ASSERT_TRUE(waitFor([&] { return ready.count() > before; }));
    EXPECT_EQ(h.knowledge().attachments().back().name, name);
    EXPECT_EQ(h->status(), name == "notes.txt"
                               ? ""
                               : "Attached " + name + ", but no text could be read from it");
  }
  EXPECT_EQ(h.knowledge().attachments().size(), files.size());
}

// A named pipe (dropped on the window) is refused at once: its reading never ended, the
// message waited for it for ever and the program could not quit.
TEST(Attachments, APipeIsNotAttachedAndTheUserIsToldWhy) {
  CoreHarness h;
  const std::string pipe = h.dir.file("pipe.txt");
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  QSignalSpy ready(&h.knowledge(), &appcore::KnowledgeController::attachmentsReady);
  h.knowledge().attach(pipe);
  ASSERT_TRUE(waitFor([&] { return ready.count() == 1; }));
  EXPECT_EQ(h->status(), "Cannot attach pipe.txt: it is not a regular file");
  EXPECT_TRUE(h.knowledge().attachments().empty());
  EXPECT_FALSE(h.knowledge().attachmentBeingRead().has_value());
}

TEST(Knowledge, AnAddedDocumentIsRetrievedIntoTheNextPrompt) {
  CoreHarness h;
  FakeModel chatModel, embed;
  chatModel.name = "m1";
  embed.name = "nomic-embed-text";

  // Without the embedding model the document cannot be added: the user is told, and the
  // status line does not stay at the last chunk's progress as if work went on.
  h.server->setModels({chatModel});
  QSignalSpy errors(h.core.get(), &appcore::AppCore::errorRaised);
  h.knowledge().addDocument("Cats", "Cats sleep for sixteen hours a day.");
  ASSERT_TRUE(waitFor([&] { return errors.count() == 1; }));
  EXPECT_NE(errors[0][0].toString().toStdString().find("nomic-embed-text"), std::string::npos);
  EXPECT_EQ(h->status(), "Failed to add document");
  EXPECT_TRUE(h.knowledge().base()->documents().empty());

  h.server->setModels({chatModel, embed});
  QSignalSpy changed(&h.knowledge(), &appcore::KnowledgeController::documentsChanged);
  h.knowledge().addDocument("Cats", "Cats sleep for sixteen hours a day.");
  ASSERT_TRUE(waitFor([&] { return changed.count() == 1; }));
  EXPECT_EQ(h->status(), "Document added successfully");
  EXPECT_EQ(h.knowledge().base()->counts().documents, 1u);

  h.models().setSelected(models::ModelRef::server("m1"));
  QSignalSpy finished(&h.conversation(), &appcore::ConversationController::requestFinished);
  h.conversation().send("How long do cats sleep?");
  ASSERT_TRUE(waitFor([&] { return finished.count() == 1; }));
  const std::string prompt = lastPrompt(*h.server);
  EXPECT_EQ(prompt.rfind("Context:\n[Relevance: ", 0), 0u) << prompt;
  EXPECT_NE(prompt.find("Cats sleep for sixteen hours a day"), std::string::npos) << prompt;
  EXPECT_TRUE(prompt.ends_with("\n\nQuestion: How long do cats sleep?"));
  // The conversation shows what the user typed.
  EXPECT_EQ(h.conversation().messages()[1].content, "How long do cats sleep?");

  // Retrieval off: no context, no embedding request.
  const auto embeddings = h.server->requestsTo("/api/embeddings").size();
  h.knowledge().toggleRAG();
  h.conversation().send("again");
  ASSERT_TRUE(waitFor([&] { return finished.count() == 2; }));
  EXPECT_EQ(lastPrompt(*h.server), "again");
  EXPECT_EQ(h.server->requestsTo("/api/embeddings").size(), embeddings);
}

// A pass restores the stored choice only when the user has not picked a model while
// it ran: the user's pick wins.
TEST(Models, TheUsersPickWinsOverAChoiceRestoredByAPassThatRanMeanwhile) {
  for (bool pickDuringThePass : {false, true}) {
    SCOPED_TRACE(pickDuringThePass ? "picked during the pass" : "no pick");
    CoreHarness h;
    FakeModel stored;
    stored.name = "llama3.2:1b";
    h.server->setModels({stored});
    h.prefs->setString(base::prefkeys::kSelectedModel, "llama3.2:1b");
    h.server->setDelivery("/api/tags", Delivery().pause(400ms));
    bool done = false;
    h.models().refresh([&] { done = true; });
    if (pickDuringThePass) {
      ASSERT_TRUE(h.server->waitForRequests("/api/tags", 1));
      models::ModelInfo pick;
      pick.name = "qwen2.5:0.5b";
      pick.isInstalled = true;
      h.models().choose(pick);
    }
    ASSERT_TRUE(waitFor([&] { return done; }));
    EXPECT_EQ(h.models().selected().registryName(),
              pickDuringThePass ? "qwen2.5:0.5b" : "llama3.2:1b");
  }
}

TEST(Models, ADownloadReportsItsProgressAndEndsMarkedInstalled) {
  TempDir cliDir;
  installFakeOllamaCli(cliDir.path());
  ScopedEnv path("PATH", cliDir.path().string() + ":" + platform::getEnv("PATH").value_or(""));
  ScopedEnv bundled("BUNDLED_OLLAMA_PATH", std::nullopt);
  CoreHarness h;
  FakeModel phi;
  phi.name = "phi3";
  phi.installed = false;
  h.server->setModels({phi});
  QSignalSpy started(&h.models(), &appcore::ModelsController::downloadStarted);
  QSignalSpy progress(&h.models(), &appcore::ModelsController::downloadProgress);
  QSignalSpy ended(&h.models(), &appcore::ModelsController::downloadEnded);
  QSignalSpy notices(h.core.get(), &appcore::AppCore::notificationRaised);

  h.models().download("phi3");
  ASSERT_EQ(started.count(), 1);
  EXPECT_EQ(started[0][0].toString(), "Downloading phi3...");
  h.models().download("other");  // one at a time
  EXPECT_EQ(h->status(), "A download is already in progress");
  // Choosing another model that is not installed meanwhile is refused the same way, and
  // leaves the choice as it was rather than naming a model that will not come.
  const models::ModelRef chosen = h.models().selected();
  models::ModelInfo other;
  other.name = "qwen2.5:0.5b";
  h->setStatus("");
  h.models().choose(other);
  EXPECT_EQ(h->status(), "A download is already in progress");
  EXPECT_EQ(h.models().selected().registryName(), chosen.registryName());
  EXPECT_EQ(started.count(), 1);
  ASSERT_TRUE(waitFor([&] { return ended.count() == 1; }));
  ASSERT_GE(progress.count(), 1);
  EXPECT_EQ(progress.back()[0].toInt(), 1000);
  ASSERT_TRUE(waitFor([&] { return notices.count() == 1; }));
  EXPECT_EQ(notices[0][2].toString(), "Model phi3 downloaded successfully!");
  auto entry = h.models().registry().GetModel("phi3");
  ASSERT_TRUE(entry);
  EXPECT_TRUE(entry->isInstalled);

  // A cancelled download hides the bar at once and says so.
  h.server->setDelivery("/api/pull", Delivery().hold());
  h.models().download("phi3");
  ASSERT_TRUE(h.server->waitForRequests("/api/pull", 2));
  h.models().cancelDownload();
  EXPECT_EQ(ended.count(), 2);
  EXPECT_EQ(h->status(), "Download cancelled");
  EXPECT_FALSE(h.models().isDownloading());
}

// A GGUF file chosen in the selector: the server runs models it has, not paths, so the file
// is made one of its models the first time it is used, and the chat names that model. A
// file that cannot be imported says why instead of "not found".
TEST(Models, AChosenGgufFileIsImportedOnceAndChattedWithUnderItsModelName) {
  TempDir cliDir;
  installFakeOllamaCli(cliDir.path());
  ScopedEnv path("PATH", cliDir.path().string() + ":" + platform::getEnv("PATH").value_or(""));
  ScopedEnv bundled("BUNDLED_OLLAMA_PATH", std::nullopt);
  TempDir state;
  ScopedEnv stateFile("FAKE_OLLAMA_STATE", state.file("state"));
  ScopedEnv seen("FAKE_OLLAMA_CREATE_SEEN", state.file("seen"));
  ScopedEnv pids("FAKE_OLLAMA_PIDS", state.file("pids"));
  writeFile(state.file("state"), "llama3.2:1b\n");
  CoreHarness h;
  const auto file = std::filesystem::path(h.models().modelsDir()) / "sub" / "Tiny Story.Q4.gguf";
  writeFile(file, "GGUF");
  FakeModel imported;  // what the server has once the import ran
  imported.name = "sub-tiny-story.q4:gguf";
  h.server->addModel(imported);
  QSignalSpy finished(&h.conversation(), &appcore::ConversationController::requestFinished);
  QSignalSpy status(h.core.get(), &appcore::AppCore::statusChanged);
  h.models().setSelected(models::ModelRef::ggufFile("sub/Tiny Story.Q4.gguf"));

  const auto creates = [&] {
    int n = 0;
    for (const auto& [pid, args] : fakeRuns(state.file("pids"))) n += args.rfind("create ", 0) == 0;
    return n;
  };
  for (const char* question : {"once upon a time?", "and then?"}) {
    SCOPED_TRACE(question);
    h.conversation().send(question);
    ASSERT_TRUE(waitFor([&] { return finished.count() == (question[0] == 'o' ? 1 : 2); }, 20s));
    auto body = nlohmann::json::parse(h.server->requestsTo("/api/chat").back().body);
    EXPECT_EQ(body["model"], "sub-tiny-story.q4:gguf");
    EXPECT_EQ(h.conversation().messages().back().content, "Hello! How can I help you today?");
    EXPECT_EQ(creates(), 1) << "imported the first time only";
  }
  EXPECT_EQ(readFile(state.file("seen")), "FROM file:" + file.string() + "\n");
  bool sawImporting = false;
  for (const auto& args : status)
    sawImporting =
        sawImporting || args[0].toString().startsWith("Importing sub/Tiny Story.Q4.gguf");
  EXPECT_TRUE(sawImporting);
  EXPECT_EQ(h->status(), "Ready");

  // Another file, which the server refuses.
  ScopedEnv fail("FAKE_OLLAMA_CREATE_FAIL", "invalid file magic");
  writeFile(std::filesystem::path(h.models().modelsDir()) / "broken.gguf", "not GGUF");
  h.models().setSelected(models::ModelRef::ggufFile("broken.gguf"));
  const std::size_t chats = h.server->requestsTo("/api/chat").size();
  h.conversation().send("hello?");
  ASSERT_TRUE(waitFor([&] { return finished.count() == 3; }, 20s));
  const std::string& notice = h.conversation().messages().back().content;
  EXPECT_EQ(notice.rfind("Error: could not import GGUF file broken.gguf: failed to import local "
                         "model: exit status 1: ",
                         0),
            0u)
      << notice;
  EXPECT_NE(notice.find("invalid file magic"), std::string::npos) << notice;
  EXPECT_EQ(h.server->requestsTo("/api/chat").size(), chats)
      << "nothing asked of a model that is not there";
  EXPECT_EQ(listDir(h.dir.path() / "tmp"), std::vector<std::string>{});

  // With the server gone there is nothing to import into: the user is offered to start it.
  h.server->stop();
  QSignalSpy asked(h.core.get(), &appcore::AppCore::questionAsked);
  h.conversation().send("anyone there?");
  ASSERT_TRUE(waitFor([&] { return asked.count() == 1; }, 20s));
  EXPECT_EQ(asked[0][0].value<appcore::QuestionPtr>()->title(), "Ollama Not Running");
}

}  // namespace
}  // namespace parlenza::test
