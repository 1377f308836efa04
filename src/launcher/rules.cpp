#include "launcher/rules.h"

#include <algorithm>
#include <array>

namespace parlenza::launcher {

namespace {

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace

bool displayNamesOtherHost(std::string_view display, std::string_view localHostName) {
  const std::size_t colon = display.rfind(':');
  if (colon == std::string_view::npos) return false;  // not a display name we can read
  std::string_view host = display.substr(0, colon);
  // "host::0" is the old DECnet form; "[::1]:0" an IPv6 address in brackets.
  if (!host.empty() && host.back() == ':') host.remove_suffix(1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  if (host.empty() || host.front() == '/') return false;  // a local socket
  for (std::string_view local : {"unix", "localhost", "127.0.0.1", "::1", "localhost6"}) {
    if (equalsIgnoringCase(host, local)) return false;
  }
  if (!localHostName.empty()) {
    if (equalsIgnoringCase(host, localHostName)) return false;
    // A fully qualified name of this machine is local too.
    const std::size_t dot = host.find('.');
    if (dot != std::string_view::npos && equalsIgnoringCase(host.substr(0, dot), localHostName)) {
      return false;
    }
  }
  return true;
}

bool namesVirtualMachine(std::string_view text, VmWords words) {
  std::string lowered(text);
  std::transform(lowered.begin(), lowered.end(), lowered.begin(), lower);
  static constexpr std::array<std::string_view, 5> kNames = {"vmware", "virtualbox", "qemu", "xen",
                                                             "microsoft corporation"};
  for (std::string_view name : kNames) {
    if (lowered.find(name) != std::string::npos) return true;
  }
  return words == VmWords::Linux && lowered.find("kvm") != std::string::npos;
}

std::string narrowCommandOutput(std::string_view bytes) {
  bool utf16 = bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
               static_cast<unsigned char>(bytes[1]) == 0xFE;
  if (!utf16 && bytes.size() >= 2) {
    // Without a byte order mark: ASCII text in UTF-16LE has a zero in every second byte.
    std::size_t zeros = 0;
    for (std::size_t i = 1; i < bytes.size(); i += 2) zeros += bytes[i] == '\0';
    utf16 = zeros * 2 >= bytes.size() / 2 && bytes[1] == '\0';
  }
  if (!utf16) return std::string(bytes);
  std::string out;
  std::size_t i = bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF ? 2 : 0;
  for (; i + 1 < bytes.size(); i += 2) {
    const unsigned char lo = static_cast<unsigned char>(bytes[i]);
    const unsigned char hi = static_cast<unsigned char>(bytes[i + 1]);
    // The names we look for are ASCII; anything else only has to stay apart from them.
    out.push_back(hi == 0 && lo < 0x80 ? static_cast<char>(lo) : '?');
  }
  return out;
}

bool isSha256Hex(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

}  // namespace parlenza::launcher
