#pragma once

// The controller's record of one streamed reply, shared by the request task
// and the GUI thread (private to the controller's source files).

#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <string>

#include "base/time.h"
#include "ui/chat_gui.h"
#include "ui/widgets/message_bubble.h"

namespace parlenza::ui {

struct ChatGUI::StreamHandle {
  uint64_t requestId = 0;
  uint64_t generation = 0;       // conversation generation when the stream began
  std::string sessionID;         // the session it belongs to
  std::size_t messageIndex = 0;  // its assistant message in `messages`
  base::Timestamp started;
  QPointer<StreamingMessageBubble> bubble;
  QPointer<QWidget> row;
  bool closed = false;   // finished or withdrawn (GUI thread)
  std::string received;  // newest accumulated text (under streamBufferMutex)
};

}  // namespace parlenza::ui
