#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace parlenza::kb {

/** The chunk length the knowledge base uses, in bytes. */
inline constexpr int64_t kDefaultChunkLength = 500;

/**
 * Splits text into sentences at every run of '.', '!' and '?' together with the
 * ASCII white space right after it. The punctuation is dropped, pieces are trimmed
 * and empty pieces left out. Every such character splits, also inside "3.14".
 */
std::vector<std::string> splitIntoSentences(std::string_view text);

/**
 * Groups sentences into chunks of at most `maxLength` bytes (sentence bytes only;
 * the joining spaces are not counted). A longer sentence becomes a chunk of its own
 * and is never cut. `maxLength` <= 0 means 500.
 */
std::vector<std::string> chunkDocument(std::string_view text, int64_t maxLength);

}  // namespace parlenza::kb
