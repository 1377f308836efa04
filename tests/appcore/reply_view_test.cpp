// What the chat view is told while a reply arrives: the setting that shows it as it
// streams, the visible text at most ten times a second, and when the view follows.

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include "appcore/core_harness.h"
#include "appcore/follow_latest.h"
#include "models/model_ref.h"

namespace parlenza::test {
namespace {

using namespace std::chrono_literals;

TEST(FollowLatest, ScrollingUpStopsFollowingAndOffersTheWayBack) {
  appcore::FollowLatest f;
  EXPECT_TRUE(f.following());
  EXPECT_FALSE(f.offersJump());

  // Away from the bottom with nothing arriving: no button.
  f.viewMoved(false);
  EXPECT_FALSE(f.following());
  EXPECT_FALSE(f.offersJump());

  // A reply begins: offered at once, and new text does not bring following back.
  f.setReplyArriving(true);
  EXPECT_TRUE(f.offersJump());
  f.contentGrew();
  EXPECT_FALSE(f.following());

  // The reply ends with its text unseen: still offered until the user is back.
  f.setReplyArriving(false);
  EXPECT_TRUE(f.offersJump());
  f.jumpToLatest();
  EXPECT_TRUE(f.following());
  EXPECT_FALSE(f.offersJump());

  // Scrolling back down by hand resumes following just as the button does.
  f.setReplyArriving(true);
  f.viewMoved(false);
  f.contentGrew();
  f.setReplyArriving(false);
  f.viewMoved(true);
  EXPECT_TRUE(f.following());
  EXPECT_FALSE(f.offersJump());
  // Text arriving while following never offers the button.
  f.contentGrew();
  EXPECT_FALSE(f.offersJump());
}

TEST(ReplyView, TheSettingIsOffByDefaultAndKeptInThePreferences) {
  CoreHarness h;
  auto& conversation = h.conversation();
  QSignalSpy changed(&conversation,
                     &appcore::ConversationController::showRepliesAsTheyStreamChanged);
  EXPECT_FALSE(conversation.showRepliesAsTheyStream());
  conversation.setShowRepliesAsTheyStream(true);
  conversation.setShowRepliesAsTheyStream(true);  // no change, no signal
  EXPECT_TRUE(conversation.showRepliesAsTheyStream());
  EXPECT_EQ(h.prefs->getBool("show_replies_as_they_stream"), std::optional<bool>(true));
  ASSERT_EQ(changed.count(), 1);
  EXPECT_TRUE(changed[0][0].toBool());
}

TEST(ReplyView, AStreamingReplyReportsItsVisibleTextAtMostTenTimesASecond) {
  CoreHarness h;
  // Forty pieces 20 ms apart: the reasoning first, then the answer, word by word.
  std::vector<std::string> pieces = {"<think>secret", " plan", "</think>"};
  for (int i = 0; i < 37; ++i) pieces.push_back("w" + std::to_string(i) + " ");
  FakeModel m;
  m.name = "m1";
  m.reply = pieces;
  h.server->setModels({m});
  h.server->setDelivery("/api/chat", Delivery().pause(20ms));
  h.models().setSelected(models::ModelRef::server("m1"));

  auto& conversation = h.conversation();
  std::vector<std::string> seen;
  QElapsedTimer clock;
  QObject::connect(&conversation, &appcore::ConversationController::messageTextChanged,
                   [&](std::size_t index) {
                     if (seen.empty()) clock.start();
                     seen.push_back(conversation.messages().at(index).content);
                   });
  QSignalSpy finished(&conversation, &appcore::ConversationController::requestFinished);
  conversation.send("go");
  ASSERT_TRUE(waitFor([&] { return finished.count() == 1; }));
  const qint64 spanMs = seen.empty() ? 0 : clock.elapsed();

  // Several updates, never more than one per 100 ms tick, each a growing visible text
  // without the reasoning.
  ASSERT_GE(seen.size(), 2u);
  EXPECT_LE(static_cast<qint64>(seen.size()), spanMs / 90 + 2) << spanMs;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].find("secret"), std::string::npos) << seen[i];
    EXPECT_EQ(seen[i].find("think"), std::string::npos) << seen[i];
    if (i > 0) {
      EXPECT_EQ(seen[i].rfind(seen[i - 1], 0), 0u) << seen[i];
    }
  }
  EXPECT_EQ(conversation.messages().back().content.rfind("w0 w1", 0), 0u);
}

}  // namespace
}  // namespace parlenza::test
