/*
 * Covers what is sent to the model and what the user reads when that fails. The first tests check
 * how a question, retrieved facts and attachments are joined into one prompt, and how that prompt
 * takes the place of the newest message in a limited window of the conversation. The others check
 * which errors count as a server that is not running, and the exact wording of the messages shown.
 */
#include "chat/prompt_assembly.h"

#include <gtest/gtest.h>

#include "chat/chat_texts.h"

namespace parlenza::chat {
namespace {

TEST(Prompt, AttachmentsThenRetrievedContextThenQuestion) {
  struct Case {
    const char* question;
    const char* retrieved;
    const char* attachments;
    const char* prompt;
  };
  // The "Context:" and "Question:" labels appear only with retrieved text. Attachments come first,
  // separated by a blank line, and without either the question is passed on unchanged.
  const Case cases[] = {
      {"Why?", "", "", "Why?"},
      {"Why?", "fact 1\nfact 2", "", "Context:\nfact 1\nfact 2\n\nQuestion: Why?"},
      {"Why?", "", "[file a]", "[file a]\n\nWhy?"},
      {"Why?", "fact", "[file a]", "[file a]\n\nContext:\nfact\n\nQuestion: Why?"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(buildPrompt(c.question, c.retrieved, c.attachments), c.prompt);
}

std::vector<Message> conversation(int n) {
  std::vector<Message> messages;
  // Every third message is a system notice, which takes precedence over the alternation of user
  // and assistant: m11 is odd but 11 % 3 == 2, so its role is "system".
  for (int i = 0; i < n; ++i)
    messages.push_back(
        {i % 3 == 2 ? "system" : (i % 2 ? "assistant" : "user"), "m" + std::to_string(i), {}});
  return messages;
}

TEST(ConversationWindow, SendsUpTo19EarlierMessagesAndThePrompt) {
  // 30 messages: the last is the new one, so messages 10..28 precede the prompt.
  auto window = buildConversationWindow(conversation(30), "PROMPT");
  ASSERT_EQ(window.size(), 20u);
  EXPECT_EQ(window.front().content, "m10");
  // m29, the newest message, is missing because the prompt stands in for it; sending both would
  // ask the question twice.
  EXPECT_EQ(window[18].content, "m28");
  EXPECT_EQ(window.back(), (ConversationTurn{"user", "PROMPT"}));
  EXPECT_EQ(window[1].role, "system");  // m11: notices of the program travel along

  // A new chat: the welcome message and the prompt.
  std::vector<Message> fresh = {{"assistant", "Welcome", {}}, {"user", "hi", {}}};
  EXPECT_EQ(buildConversationWindow(fresh, "hi"),
            (std::vector<ConversationTurn>{{"assistant", "Welcome"}, {"user", "hi"}}));

  // With 20 messages, the 19 before the newest just fit. With 21 there are 20 earlier ones, so m0
  // drops out.
  EXPECT_EQ(buildConversationWindow(conversation(20), "p").front().content, "m0");
  EXPECT_EQ(buildConversationWindow(conversation(21), "p").front().content, "m1");
  EXPECT_EQ(buildConversationWindow({}, "p"), (std::vector<ConversationTurn>{{"user", "p"}}));
}

TEST(ConnectionDiagnosis, RecognisesAServerThatIsNotRunning) {
  // The phrases are recognised inside longer messages and regardless of case.
  for (const char* text :
       {"Post \"http://127.0.0.1:11434/api/chat\": dial tcp 127.0.0.1:11434: Connection Refused",
        "connectex: No connection could be made because the target machine actively refused it",
        "couldn't connect: connection refused", "NO CONNECTION"})
    EXPECT_TRUE(looksLikeServerNotRunning(std::string_view(text))) << text;
  for (const char* text : {"timeout awaiting response headers", "unexpected EOF", ""})
    EXPECT_FALSE(looksLikeServerNotRunning(std::string_view(text))) << text;

  EXPECT_TRUE(
      looksLikeServerNotRunning(base::Error("refused", base::ErrorKind::ConnectionRefused)));
  // The cause must still be recognised after wrapping, since callers add context to an error on
  // its way up.
  EXPECT_TRUE(looksLikeServerNotRunning(
      base::Error::wrap("request", base::Error("dial tcp: boom", base::ErrorKind::Transport))));
  // A timeout does not count, because a slow server may well be running.
  EXPECT_FALSE(looksLikeServerNotRunning(base::Error("slow", base::ErrorKind::Timeout)));
}

TEST(ChatTexts, StatusReplyMessages) {
  EXPECT_EQ(texts::errorStatus("phi3", 404, "{\"error\":\"model 'phi3' not found\"}"),
            "Model 'phi3' not found. Please download a model first using 'Download Models' in "
            "the menu.");
  EXPECT_EQ(texts::errorStatus("phi3", 500, "boom"), "Error from Ollama (status 500): boom");
  // Apart from the missing model, a JSON body is quoted as received rather than unpacked.
  EXPECT_EQ(texts::errorStatus("phi3", 500, "{\"error\":\"out of memory\"}"),
            "Error from Ollama (status 500): {\"error\":\"out of memory\"}");
  EXPECT_EQ(texts::ggufNotFound("sub/m.gguf"), "Error: GGUF file not found: sub/m.gguf");
  EXPECT_EQ(texts::couldNotStart("https://x.example"),
            "Could not start Ollama automatically. Please install Ollama from https://x.example "
            "and start it manually.");
}

TEST(ChatTexts, ErrorBodyThatIsNotJsonIsShownAsShortPlainText) {
  // Style, script and comment contents must vanish along with their tags, including the "<b>"
  // inside the script string and the paragraph inside the comment. Entities are decoded and runs
  // of white space become one space. The heading appears twice because both the title and the h1
  // contain it.
  const std::string page =
      "<html>\r\n<head><title>500 Internal Server Error</title>\n"
      "<style>body { color: red }</style><script>var x = '<b>';</script></head>\n"
      "<body><!-- <p>hidden</p> --><center><h1>500 Internal Server Error</h1></center>\n"
      "<hr><center>proxy &amp; cache&nbsp;1.2</center></BODY></HTML>";
  EXPECT_EQ(texts::errorStatus("m", 500, page),
            "Error from Ollama (status 500): 500 Internal Server Error 500 Internal Server Error "
            "proxy & cache 1.2");
}

}  // namespace
}  // namespace parlenza::chat
