#pragma once

#include <string>
#include <string_view>

namespace parlenza::chat {

/** A model reply divided into its reasoning and the part the user sees. */
struct SplitReply {
  std::string reasoning;
  std::string visible;
};

/**
 * Removes the model's reasoning from a reply.
 *
 * 1. Every <think>…</think> block (either word, "think" or "thinking", opens and
 *    closes; the shortest run, line breaks included; non-overlapping, left to right)
 *    is cut out and its trimmed inner text collected as reasoning. An opening tag
 *    without a closing tag is left alone.
 * 2. Of the answer markers "Final answer:", "Answer:", "Response:", "Solution:"
 *    (in that order, case-sensitive), the first that occurs after the start is
 *    examined: when the text before it mentions "think" or spans at least two line
 *    breaks, that text is reasoning too and the reply starts at the marker.
 *
 * A hand-written scanner, linear in the length of the text: it runs on every
 * streamed update of a reply that can grow to tens of kilobytes.
 */
SplitReply splitThinkingAndVisible(std::string_view text);

/** True while a reply that is still arriving is inside its reasoning: an opening tag
 *  (as above) has no closing tag after it yet. */
bool endsInsideReasoning(std::string_view text);

/** The visible part of a reply that is still arriving: as splitThinkingAndVisible, except
 *  that reasoning still open (an opening tag without its closing tag yet) and a tag still
 *  being written at the very end are not shown. */
std::string visibleWhileStreaming(std::string_view text);

}  // namespace parlenza::chat
