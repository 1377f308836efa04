/*
 * Turns view and text events into the flags behind following() and offersJump().
 */
#include "appcore/follow_latest.h"

namespace parlenza::appcore {

void FollowLatest::viewMoved(bool atBottom) {
  following_ = atBottom;
  if (atBottom) unseen_ = false;
}

void FollowLatest::contentGrew() {
  if (!following_) unseen_ = true;
}

void FollowLatest::setReplyArriving(bool arriving) {
  // Once this is false, only unseen_ keeps the jump offered.
  replyArriving_ = arriving;
}

void FollowLatest::jumpToLatest() {
  following_ = true;
  unseen_ = false;
}

}  // namespace parlenza::appcore
