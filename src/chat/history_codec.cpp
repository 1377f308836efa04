#include "chat/history_codec.h"

#include <nlohmann/json.hpp>

#include "base/json_read.h"
#include "base/json_writer.h"

namespace parlenza::chat {
namespace {

using base::Error;
using base::ErrorKind;
using nlohmann::json;

// The layout is fixed, so the indentation is written directly instead of going
// through the general writer: the history can hold tens of megabytes and is saved
// after every reply.
void appendDigits(char*& p, int value, int width) {
  for (int i = width - 1; i >= 0; --i, value /= 10) p[i] = static_cast<char>('0' + value % 10);
  p += width;
}

// The same text as base::formatRfc3339Nano, without printf: a large history holds
// tens of thousands of times and formatting them was a third of the save.
void appendTime(std::string& out, const base::Timestamp& t) {
  const base::Timestamp::Civil c = t.civil();
  if (c.year < 0 || c.year > 9999 || t.nanos < 0 || t.nanos > 999'999'999) {
    out += '"';
    out += base::formatRfc3339Nano(t);
    out += '"';
    return;
  }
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
    appendDigits(p, a / 3600, 2);
    *p++ = ':';
    appendDigits(p, a / 60 % 60, 2);
  }
  *p++ = '"';
  out.append(buf, static_cast<std::size_t>(p - buf));
}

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
  std::size_t n = 256 + s.title.size() * 2;
  for (const Message& m : s.messages)
    n += 192 + m.role.size() + m.content.size() + m.content.size() / 4;
  return n;
}

template <class SessionRange, class Get>
void encode(const SessionRange& sessions, const std::string& currentID, Get get, std::string& out) {
  std::size_t estimate = 100 + currentID.size();
  for (const auto& s : sessions)
    if (const ChatSession* p = get(s)) estimate += estimateSize(*p);
  out.clear();
  out.reserve(estimate);
  out += "{\n  \"sessions\": ";
  bool any = false;
  for (const auto& s : sessions) {
    const ChatSession* p = get(s);
    if (!p) continue;
    out += any ? ",\n" : "[\n";
    any = true;
    appendSession(out, *p);
  }
  out += any ? "\n  ]" : "[]";
  out += ",\n  \"current_session_id\": ";
  base::appendJsonString(out, currentID);
  out += "\n}";
}

Error shapeError(const std::string& where, const char* expected) {
  return base::jsonShapeError("history file", where, expected);
}

// A string field: missing or null leaves it empty; another type is an error.
base::Status readString(const json& obj, const char* key, const std::string& where,
                        std::string& out) {
  return base::readJsonString(obj, key, "history file", where, out);
}

base::Status readTime(const json& obj, const char* key, const std::string& where,
                      base::Timestamp& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return {};
  if (!it->is_string()) return shapeError(where + "." + key, "a time");
  auto t = base::parseRfc3339(it->get_ref<const std::string&>());
  if (!t)
    return Error("history file: " + where + "." + key + ": " + t.error().message(),
                 ErrorKind::Decode);
  out = *t;
  return {};
}

// Looks up a list field: nullptr when missing or null, an error when not a list.
base::Result<const json*> findArray(const json& obj, const char* key, const std::string& where) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return static_cast<const json*>(nullptr);
  if (!it->is_array()) return shapeError(where + "." + key, "a list");
  return &*it;
}

base::Status decodeMessage(const json& j, const std::string& where, Message& m) {
  if (j.is_null()) return {};
  if (!j.is_object()) return shapeError(where, "an object");
  if (auto s = readString(j, "role", where, m.role); !s) return s;
  if (auto s = readString(j, "content", where, m.content); !s) return s;
  return readTime(j, "timestamp", where, m.timestamp);
}

base::Status decodeSession(const json& j, const std::string& where, ChatSession& s) {
  if (j.is_null()) return {};
  if (!j.is_object()) return shapeError(where, "an object");
  if (auto st = readString(j, "id", where, s.id); !st) return st;
  if (auto st = readString(j, "title", where, s.title); !st) return st;
  auto messages = findArray(j, "messages", where);
  if (!messages) return messages.error();
  if (*messages) {
    s.messages.resize((*messages)->size());
    for (std::size_t i = 0; i < s.messages.size(); ++i) {
      auto st = decodeMessage((**messages)[i], where + ".messages[" + std::to_string(i) + "]",
                              s.messages[i]);
      if (!st) return st;
    }
  }
  return readTime(j, "created", where, s.created);
}

}  // namespace

std::string encodeChatHistory(const ChatHistoryFile& file) {
  std::string out;
  encode(
      file.sessions, file.currentSessionID, [](const ChatSession& s) { return &s; }, out);
  return out;
}

std::string encodeChatHistory(const HistorySnapshot& snapshot) {
  std::string out;
  encodeChatHistory(snapshot, out);
  return out;
}

void encodeChatHistory(const HistorySnapshot& snapshot, std::string& out) {
  encode(
      snapshot.sessions, snapshot.currentSessionID, [](const SessionPtr& s) { return s.get(); },
      out);
}

base::Result<ChatHistoryFile> decodeChatHistory(std::string_view text) {
  auto parsed = base::parseJson(text);
  if (!parsed) return Error("history file: " + parsed.error().message(), ErrorKind::Decode);
  const json& root = *parsed;
  ChatHistoryFile file;
  if (root.is_null()) return file;
  if (!root.is_object()) return shapeError("the file", "an object");
  auto sessions = findArray(root, "sessions", "file");
  if (!sessions) return sessions.error();
  if (*sessions) {
    file.sessions.resize((*sessions)->size());
    for (std::size_t i = 0; i < file.sessions.size(); ++i) {
      auto st =
          decodeSession((**sessions)[i], "sessions[" + std::to_string(i) + "]", file.sessions[i]);
      if (!st) return st.error();
    }
  }
  if (auto st = readString(root, "current_session_id", "file", file.currentSessionID); !st)
    return st.error();
  return file;
}

}  // namespace parlenza::chat
