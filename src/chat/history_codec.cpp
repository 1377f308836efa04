/*
 * Writes the chat history as indented JSON and reads it back with checks on the type of each
 * field. Both encoding inputs, a plain file structure and a snapshot of session pointers, share
 * one template that estimates the size, reserves it and appends session by session. Decoding
 * descends from root to session to message, passing along the position so that an error can name
 * the exact field. Missing or null fields keep their defaults, while a wrong type or an unreadable
 * time ends the decoding with an error.
 */
#include "chat/history_codec.h"

#include <optional>

#include "base/json_fast.h"
#include "base/json_writer.h"

namespace parlenza::chat {
namespace {

using base::Error;
using base::ErrorKind;
using base::JsonKind;

// The layout is fixed, so the indentation is written directly instead of going
// through the general writer: the history can hold tens of megabytes and is saved
// after every reply.
void appendDigits(char*& p, int value, int width) {
  // Fills from the right, padding with zeros: value 7 with width 2 gives "07". Digits beyond the
  // width are dropped, so the caller must make sure the value fits.
  for (int i = width - 1; i >= 0; --i, value /= 10) p[i] = static_cast<char>('0' + value % 10);
  p += width;
}

// The same text as base::formatRfc3339Nano, without printf: a large history holds
// tens of thousands of times and formatting them was a third of the save.
void appendTime(std::string& out, const base::Timestamp& t) {
  const base::Timestamp::Civil c = t.civil();
  // Years outside four digits and nanoseconds outside nine do not fit the fixed widths below, so
  // they take the general formatter.
  if (c.year < 0 || c.year > 9999 || t.nanos < 0 || t.nanos > 999'999'999) {
    out += '"';
    out += base::formatRfc3339Nano(t);
    out += '"';
    return;
  }
  // The longest text written here is 37 characters: two quotes, 19 for date and time, 10 for the
  // fraction and 6 for the offset.
  char buf[48];
  char* p = buf;
  *p++ = '"';
  appendDigits(p, c.year, 4);
  *p++ = '-';
  appendDigits(p, c.month, 2);
  *p++ = '-';
  appendDigits(p, c.day, 2);
  *p++ = 'T';
  appendDigits(p, c.hour, 2);
  *p++ = ':';
  appendDigits(p, c.minute, 2);
  *p++ = ':';
  appendDigits(p, c.second, 2);
  if (t.nanos > 0) {
    *p++ = '.';
    int nanos = t.nanos;
    int width = 9;
    // Drops trailing zeros and narrows the width with them: 5'000'000 ns becomes 5 with width 3,
    // written as ".005". The loop ends only because nanos is above 0.
    while (nanos % 10 == 0) {
      nanos /= 10;
      --width;
    }
    appendDigits(p, nanos, width);
  }
  // The text carries whole minutes of offset, as civil() does.
  const int32_t off = t.offsetSeconds / 60 * 60;
  if (off == 0) {
    *p++ = 'Z';
  } else {
    const int32_t a = off < 0 ? -off : off;
    *p++ = off < 0 ? '-' : '+';
    // An offset of -19800 seconds has its sign written already; a = 19800 then gives 5 hours and
    // 330 % 60 = 30 minutes, so "-05:30".
    appendDigits(p, a / 3600, 2);
    *p++ = ':';
    appendDigits(p, a / 60 % 60, 2);
  }
  *p++ = '"';
  out.append(buf, static_cast<std::size_t>(p - buf));
}

// Writes neither a comma nor a line break after the closing brace; encode puts the separator
// between sessions.
void appendSession(std::string& out, const ChatSession& s) {
  out += "    {\n      \"id\": ";
  base::appendJsonString(out, s.id);
  out += ",\n      \"title\": ";
  base::appendJsonString(out, s.title);
  out += ",\n      \"messages\": ";
  if (s.messages.empty()) {
    out += "[]";
  } else {
    out += "[\n";
    bool first = true;
    for (const Message& m : s.messages) {
      if (!first) out += ",\n";
      first = false;
      out += "        {\n          \"role\": ";
      base::appendJsonString(out, m.role);
      out += ",\n          \"content\": ";
      base::appendJsonString(out, m.content);
      out += ",\n          \"timestamp\": ";
      appendTime(out, m.timestamp);
      out += "\n        }";
    }
    out += "\n      ]";
  }
  out += ",\n      \"created\": ";
  appendTime(out, s.created);
  out += "\n    }";
}

// Generous on purpose: growing a string of tens of megabytes copies all of it.
std::size_t estimateSize(const ChatSession& s) {
  // The extra quarter of the content leaves room for escapes. A low estimate costs a reallocation,
  // not correctness, since the string still grows.
  std::size_t n = 256 + s.title.size() * 2;
  for (const Message& m : s.messages)
    n += 192 + m.role.size() + m.content.size() + m.content.size() / 4;
  return n;
}

// get turns an element of the range into a session pointer, and null means the element is skipped.
// It is called twice per element, once for the estimate and once for writing.
template <class SessionRange, class Get>
void encode(const SessionRange& sessions, const std::string& currentID, Get get, std::string& out) {
  std::size_t estimate = 100 + currentID.size();
  for (const auto& s : sessions)
    if (const ChatSession* p = get(s)) estimate += estimateSize(*p);
  // Clearing before reserving means that old content is not copied if the buffer has to grow.
  out.clear();
  out.reserve(estimate);
  out += "{\n  \"sessions\": ";
  bool any = false;
  for (const auto& s : sessions) {
    const ChatSession* p = get(s);
    if (!p) continue;
    // The opening bracket comes with the first session actually written, so a range that is empty
    // or holds only null pointers ends up as "[]".
    out += any ? ",\n" : "[\n";
    any = true;
    appendSession(out, *p);
  }
  out += any ? "\n  ]" : "[]";
  out += ",\n  \"current_session_id\": ";
  base::appendJsonString(out, currentID);
  out += "\n}";
}

// Where a value sits in the file, spelled out only for an error message.
struct Where {
  std::size_t session = kNone;
  std::size_t message = kNone;
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  // Session 2 with message 5 gives "sessions[2].messages[5]"; the readers append "." and the key.
  // Building this only on failure spares a valid file the string work.
  std::string str() const {
    if (session == kNone) return "file";
    std::string s = "sessions[" + std::to_string(session) + "]";
    if (message != kNone) s += ".messages[" + std::to_string(message) + "]";
    return s;
  }
};

Error shapeError(const std::string& where, const char* expected) {
  return base::jsonShapeError("history file", where, expected);
}

// A string field: missing or null leaves it empty; another type is an error.
template <class V>
base::Status readString(const std::optional<V>& v, const Where& where, const char* key,
                        std::string& out) {
  if (!v || v->isNull()) return {};
  if (v->kind() != JsonKind::String) return shapeError(where.str() + "." + key, "a string");
  out.assign(v->str());
  return {};
}

template <class V>
base::Status readTime(const std::optional<V>& v, const Where& where, const char* key,
                      base::Timestamp& out) {
  if (!v || v->isNull()) return {};
  if (v->kind() != JsonKind::String) return shapeError(where.str() + "." + key, "a time");
  // Text of the right type can still fail to parse as a time; the parser's message is then kept
  // behind the path of the field.
  auto t = base::parseRfc3339(v->str());
  if (!t)
    return Error("history file: " + where.str() + "." + key + ": " + t.error().message(),
                 ErrorKind::Decode);
  out = *t;
  return {};
}

// A list field: false when missing or null, an error when not a list.
template <class V>
base::Result<bool> isList(const std::optional<V>& v, const Where& where, const char* key) {
  if (!v || v->isNull()) return false;
  if (v->kind() != JsonKind::Array) return shapeError(where.str() + "." + key, "a list");
  return true;
}

template <class V>
base::Status decodeMessage(const V& j, const Where& where, Message& m) {
  // A null entry is accepted and keeps its place as a default message, so the entries after it
  // stay at their own index.
  if (j.isNull()) return {};
  if (j.kind() != JsonKind::Object) return shapeError(where.str(), "an object");
  const auto [role, content, timestamp] = base::jsonMembers(j, {"role", "content", "timestamp"});
  if (auto s = readString(role, where, "role", m.role); !s) return s;
  if (auto s = readString(content, where, "content", m.content); !s) return s;
  return readTime(timestamp, where, "timestamp", m.timestamp);
}

// Takes where by value because it changes the message index while it walks the list; the caller's
// position is unaffected.
template <class V>
base::Status decodeSession(const V& j, Where where, ChatSession& s) {
  if (j.isNull()) return {};
  if (j.kind() != JsonKind::Object) return shapeError(where.str(), "an object");
  const auto [id, title, messages, created] =
      base::jsonMembers(j, {"id", "title", "messages", "created"});
  if (auto st = readString(id, where, "id", s.id); !st) return st;
  if (auto st = readString(title, where, "title", s.title); !st) return st;
  auto list = isList(messages, where, "messages");
  if (!list) return list.error();
  if (*list) {
    // Sized up front so that each message is decoded in place at the index that error messages
    // also use.
    s.messages.resize(messages->size());
    base::Status st;
    where.message = 0;
    messages->forEachElement([&](const V& m) {
      // Each call overwrites st, so returning false at the first failure is what preserves that
      // error for the check after the loop.
      st = decodeMessage(m, where, s.messages[where.message]);
      ++where.message;
      return st.ok();
    });
    if (!st) return st;
    where.message = Where::kNone;
  }
  // The message index is reset by now, so a bad time here is reported under "sessions[2].created"
  // and not under a message.
  return readTime(created, where, "created", s.created);
}

template <class V>
base::Result<ChatHistoryFile> decodeRoot(const V& root) {
  ChatHistoryFile file;
  if (root.isNull()) return file;
  if (root.kind() != JsonKind::Object) return shapeError("the file", "an object");
  const auto [sessions, current] = base::jsonMembers(root, {"sessions", "current_session_id"});
  // Has no indices set, so errors in the top-level fields read "file.sessions" or
  // "file.current_session_id".
  const Where top;
  auto list = isList(sessions, top, "sessions");
  if (!list) return list.error();
  if (*list) {
    file.sessions.resize(sessions->size());
    base::Status st;
    Where where;
    where.session = 0;
    sessions->forEachElement([&](const V& s) {
      st = decodeSession(s, where, file.sessions[where.session]);
      ++where.session;
      return st.ok();
    });
    if (!st) return st.error();
  }
  if (auto st = readString(current, top, "current_session_id", file.currentSessionID); !st)
    return st.error();
  return file;
}

}  // namespace

std::string encodeChatHistory(const ChatHistoryFile& file) {
  std::string out;
  // Sessions are held by value here, so the pointer is never null and none is skipped.
  encode(
      file.sessions, file.currentSessionID, [](const ChatSession& s) { return &s; }, out);
  return out;
}

std::string encodeChatHistory(const HistorySnapshot& snapshot) {
  std::string out;
  encodeChatHistory(snapshot, out);
  return out;
}

// Replaces the content of out. A caller that saves repeatedly can pass the same string again to
// reuse its storage.
void encodeChatHistory(const HistorySnapshot& snapshot, std::string& out) {
  encode(
      snapshot.sessions, snapshot.currentSessionID, [](const SessionPtr& s) { return s.get(); },
      out);
}

base::Result<ChatHistoryFile> decodeChatHistory(base::JsonText text) {
  // The first callback is generic because decodeRoot and its helpers are templates over the JSON
  // value type; the second puts the file's name before an error and marks it as a decoding error.
  return base::decodeJson(
      text, [](const auto& root) { return decodeRoot(root); },
      [](const Error& e) { return Error("history file: " + e.message(), ErrorKind::Decode); });
}

}  // namespace parlenza::chat
