#pragma once

namespace parlenza::appcore {

/**
 * Whether a chat view follows new text. It follows while the user is at the bottom:
 * scrolling up stops it, and while a reply is arriving (or after new text came in
 * unseen) the view offers "Jump to latest", which takes the user back and follows again.
 * No widgets: the view reports where it is and what arrived, and asks what to do.
 */
class FollowLatest {
 public:
  /** The view moved; `atBottom` tells whether its end is in view now. */
  void viewMoved(bool atBottom);
  /** New text arrived at the end (a reply grew or finished, a message was added). */
  void contentGrew();
  /** A reply began or ended arriving. */
  void setReplyArriving(bool arriving);
  /** "Jump to latest" (or a chat was opened, or the user sent a message): follow again. */
  void jumpToLatest();

  /** The view keeps its end in view as the text grows. */
  bool following() const { return following_; }
  /** The "Jump to latest" button is offered. */
  bool offersJump() const { return !following_ && (replyArriving_ || unseen_); }

 private:
  bool following_ = true;
  bool replyArriving_ = false;
  bool unseen_ = false;  // text arrived while the user was reading further up
};

}  // namespace parlenza::appcore
