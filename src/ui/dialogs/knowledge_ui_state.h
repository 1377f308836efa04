#pragma once

#include <QPointer>
#include <memory>
#include <mutex>

#include "ui/dialogs/attachments_manager_dialog.h"
#include "ui/dialogs/knowledge_manager_dialog.h"

namespace parlenza::ui {

/**
 * What the controller keeps for its knowledge-base and attachment dialogs: the
 * views that are open (so a change can refresh them) and the lock that keeps
 * deletions from the manager one at a time.
 */
struct KnowledgeUiState {
  /** The document list of the open knowledge manager, if any (GUI thread). */
  QPointer<KnowledgeManagerView> managerView;
  /** The list of the open attachments manager, if any (GUI thread). */
  QPointer<AttachmentsManagerView> attachmentsView;
  /**
   * Held by a deletion task from finding the document's position to removing it:
   * two deletions started back to back must not shift each other's positions.
   */
  std::mutex deleteMutex;
};

/** The state in `slot`, made on first use (call on the GUI thread). */
inline KnowledgeUiState& knowledgeUiState(std::shared_ptr<KnowledgeUiState>& slot) {
  if (!slot) slot = std::make_shared<KnowledgeUiState>();
  return *slot;
}

}  // namespace parlenza::ui
