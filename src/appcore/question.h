#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/cancel_token.h"

namespace parlenza::appcore {

/**
 * A yes/no question for the user, asked by a controller and answered by a view.
 * It is answered once: the first answer wins, later ones are ignored. A question
 * that is withdrawn (the program quits) counts as answered "no" for the controller
 * that waits on it, and its dialog is closed by the view.
 */
class Question {
 public:
  /** How the answer arrives: on the GUI thread, once. */
  using OnAnswer = std::function<void(bool yes)>;

  Question(std::string title, std::string text, bool destructive, OnAnswer onAnswer = {});

  const std::string& title() const { return title_; }
  const std::string& text() const { return text_; }
  /** "Yes" destroys something: the view makes "No" the default answer. */
  bool destructive() const { return destructive_; }

  /** Gives the user's answer (GUI thread). */
  void answer(bool yes);
  /** Ends the question without an answer from the user: it counts as "no". */
  void withdraw();
  /** Whether it has been answered or withdrawn. */
  bool settled() const;
  /** Whether it was withdrawn rather than answered. */
  bool withdrawn() const;

  /** Waits for the answer from a background task; nullopt when `token` fired or the
   *  question was withdrawn first. */
  std::optional<bool> waitForAnswer(const base::CancelToken& token);

  /** Told once when the question is settled (the view closes its dialog). */
  void onSettled(std::function<void()> fn);

 private:
  const std::string title_;
  const std::string text_;
  const bool destructive_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  OnAnswer onAnswer_;
  std::function<void()> onSettled_;
  std::optional<bool> answer_;
  bool withdrawn_ = false;
};

using QuestionPtr = std::shared_ptr<Question>;

}  // namespace parlenza::appcore
