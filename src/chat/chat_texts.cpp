/*
 * Builds the chat's error, progress, log and confirmation texts from the pieces the caller passes
 * in. Text pieces go through concat, while numbers are formatted with strprintf. Nothing is kept
 * between calls, so the functions can be called in any order.
 */
#include "chat/chat_texts.h"

#include "base/error_text.h"
#include "base/strings.h"

namespace parlenza::chat::texts {
namespace {

// Reserves the full size first, so the appends need no further allocation; the result owns its
// bytes and may outlive the views.
std::string concat(std::string_view a, std::string_view b, std::string_view c = {}) {
  std::string s;
  s.reserve(a.size() + b.size() + c.size());
  s += a;
  s += b;
  s += c;
  return s;
}

}  // namespace

std::string ggufNotFound(std::string_view relativePath) {
  return concat("Error: GGUF file not found: ", relativePath);
}

std::string importingGguf(std::string_view relativePath) {
  return concat("Importing ", relativePath, " into Ollama (the first message with it)...");
}

std::string ggufNotImported(std::string_view relativePath, std::string_view error) {
  // The error is a fourth piece, one more than concat takes, so it is appended afterwards.
  return concat("Error: could not import GGUF file ", relativePath, ": ") + std::string(error);
}

std::string requestNotBuilt(std::string_view error) {
  return concat("Error creating request: ", error);
}

std::string errorStatus(std::string_view model, int status, std::string_view body) {
  // The body decides before the status does: status 500 with "model not found" gives the download
  // hint, and neither 500 nor the body is shown.
  if (base::contains(body, "not found"))
    return concat("Model '", model,
                  "' not found. Please download a model first using 'Download Models' in the "
                  "menu.");
  // The body is appended outside the format string, so a percent sign in it is never read as a
  // conversion.
  return base::strprintf("Error from Ollama (status %d): ", status) + base::errorBodyText(body);
}

std::string streamBroken(std::string_view error) {
  return concat("Error reading stream: ", error);
}

std::string replyUndecodable(std::string_view error) {
  return concat("Error parsing response: ", error);
}

std::string couldNotStart(std::string_view website) {
  return concat("Could not start Ollama automatically. Please install Ollama from ", website,
                " and start it manually.");
}

std::string couldNotInstall(std::string_view website) {
  return concat("Could not install Ollama. Please visit ", website,
                " to download and install it manually.");
}

std::string logSendingRequest(std::string_view model) {
  return concat("Sending request with model: ", model);
}

std::string logConnectionError(std::string_view error) {
  return concat("Connection error: ", error);
}

std::string logResponseStatus(std::string_view statusText) {
  return concat("Response status: ", statusText);
}

std::string logStreamDecodeError(std::string_view error) {
  return concat("Stream decode error: ", error);
}

std::string editMessageConfirmation(std::size_t later) {
  // Only 1 takes the singular; 3 gives "removes the 3 messages after it".
  const std::string what = later == 1 ? std::string("the message after it")
                                      : base::strprintf("the %zu messages after it", later);
  return "Sending the edited message replaces it and removes " + what +
         ".\nThis cannot be undone. Send it?";
}

}  // namespace parlenza::chat::texts
