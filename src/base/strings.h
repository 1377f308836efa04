#pragma once

#include <cstdarg>
#include <string>
#include <string_view>
#include <vector>

namespace parlenza::base {

/** printf-style formatting into a std::string (the program's texts use %s, %d, %.1f). */
std::string strprintf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string vstrprintf(const char* fmt, va_list args);

/** Removes leading and trailing white space (Unicode white space, as the texts count it). */
std::string_view trimSpace(std::string_view s);
std::string trimmed(std::string_view s);

/** Splits at runs of Unicode white space, dropping empty pieces. */
std::vector<std::string> fields(std::string_view s);

std::string toLowerAscii(std::string_view s);
std::string toUpperAscii(std::string_view s);

/** Unicode (simple) case folding, for comparing texts without regard to case in any
 *  script ("Ä" and "ä", "Σ" and "σ"). Invalid UTF-8 is repaired first. */
std::string foldCase(std::string_view s);
/** The simple case folding of one code point ("Ä" → "ä", KELVIN SIGN → "k"). */
char32_t foldCodePoint(char32_t c);
/** Whether `s` contains `needle`, both compared by foldCase. */
bool containsFolded(std::string_view s, std::string_view needle);

bool startsWith(std::string_view s, std::string_view prefix);
bool endsWith(std::string_view s, std::string_view suffix);
bool contains(std::string_view s, std::string_view needle);

std::string join(const std::vector<std::string>& parts, std::string_view sep);

}  // namespace parlenza::base
