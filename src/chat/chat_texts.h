#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace parlenza::chat {

/** Texts of sending a message: status line, system messages of the conversation, dialogs. */
namespace texts {

// Status line.
inline constexpr const char* kEnterMessageAndModel = "Please enter a message and select a model";
inline constexpr const char* kWaitForRequest =
    "Please wait for current request to complete or cancel it";
inline constexpr const char* kProcessing = "Processing... (you can type your next message)";
inline constexpr const char* kReady = "Ready";
inline constexpr const char* kCopied = "✓ Copied!";
inline constexpr const char* kLoadingChats = "Loading chats...";
inline constexpr const char* kLoadingKnowledge = "Loading knowledge base...";

// System messages with fixed text.
inline constexpr const char* kTimedOutBeforeReply =
    "Request timed out after 2 minutes. The model might be too slow or unresponsive. Please "
    "try again or select a smaller/faster model.";
inline constexpr const char* kTimedOutDuringStream =
    "Request timed out after 2 minutes. Partial response may have been received.";
inline constexpr const char* kOllamaNotRunning =
    "Ollama is not running. Please start Ollama first, or click 'Download Models' in the menu "
    "to set it up.";
inline constexpr const char* kOllamaStarted = "Ollama started successfully! Please try again.";
inline constexpr const char* kOllamaInstalled = "Ollama installed! Please restart the app.";
inline constexpr const char* kCouldNotConnect =
    "Could not connect to Ollama. Please make sure Ollama is running and try again.";

// Dialogs of the connection diagnosis.
inline constexpr const char* kNotRunningTitle = "Ollama Not Running";
inline constexpr const char* kNotRunningQuestion =
    "Ollama is not running. Would you like to start it now?";
inline constexpr const char* kInstallTitle = "Install Ollama?";
inline constexpr const char* kInstallQuestion =
    "Ollama may not be installed. Would you like to install it?";

/** "Error: GGUF file not found: <relative path>" */
std::string ggufNotFound(std::string_view relativePath);
/** The status line while a chosen GGUF file is made a model of the server. */
std::string importingGguf(std::string_view relativePath);
/** "Error: could not import GGUF file <relative path>: <error>" */
std::string ggufNotImported(std::string_view relativePath, std::string_view error);
/** "Error creating request: <error>" */
std::string requestNotBuilt(std::string_view error);
/** The message for a reply whose status is not 200: the model is unknown when the body
 *  says "not found", else the status and base::errorBodyText(body). */
std::string errorStatus(std::string_view model, int status, std::string_view body);

/** "Error reading stream: <error>" */
std::string streamBroken(std::string_view error);
/** "Error parsing response: <error>" */
std::string replyUndecodable(std::string_view error);
/** Starting the server failed; names the site where it can be had. */
std::string couldNotStart(std::string_view website);
/** Installing the server failed; names the site where it can be had. */
std::string couldNotInstall(std::string_view website);

// Debug log lines of the request task.
std::string logSendingRequest(std::string_view model);
std::string logConnectionError(std::string_view error);
std::string logResponseStatus(std::string_view statusText);
std::string logStreamDecodeError(std::string_view error);

// Editing a sent message.
inline constexpr const char* kEditMessageTitle = "Edit Message";
inline constexpr const char* kEditNotSent =
    "The chat changed meanwhile: the edited message was not sent";
inline constexpr const char* kNotSentChatChanged =
    "Another chat was opened meanwhile: the message was not sent (it is still in the input)";
/** The question before an edited message replaces the original and drops the `later`
 *  messages after it. */
std::string editMessageConfirmation(std::size_t later);

}  // namespace texts
}  // namespace parlenza::chat
