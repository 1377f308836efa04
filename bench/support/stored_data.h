#pragma once

// Stored data of a heavy user, generated: the chat history and the knowledge
// base as the program writes them. Deterministic, so that runs compare.

#include <string>

#include "base/result.h"
#include "chat/message.h"
#include "kb/metadata.h"

namespace parlenza::bench {

/** `sessions` chats of `messages` messages each: questions, Markdown replies with code,
 *  characters that need escaping and multi-byte text; newest chat first. */
chat::ChatHistoryFile makeHistory(int sessions, int messages);

/** The same history as the background writer receives it. */
chat::HistorySnapshot snapshotOf(const chat::ChatHistoryFile& file);

/**
 * A knowledge base of `documents` documents of about `documentBytes` of prose each,
 * `chunksPerDocument` chunks of each (about 500 bytes, as the chunker makes them)
 * with embeddings of `dim` float32 values spread like a text model's.
 */
kb::MetadataFile makeKnowledgeBase(int documents, int chunksPerDocument, int dim,
                                   std::size_t documentBytes, const std::string& folder);

/** Defaults of the heavy-user case: 1,000 chats × 50 messages; 1,000 documents, 5,000
 *  chunks of 768 floats, about 125 MB of metadata.json. */
inline constexpr int kHistorySessions = 1000;
inline constexpr int kHistoryMessages = 50;
inline constexpr int kKbDocuments = 1000;
inline constexpr int kKbChunksPerDocument = 5;
inline constexpr int kKbDim = 768;
inline constexpr std::size_t kKbDocumentBytes = 44'000;

}  // namespace parlenza::bench
