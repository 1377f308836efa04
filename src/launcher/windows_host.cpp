/*
 * Carries out the launcher's work on Windows: it finds its own folder, judges whether the session
 * is remote or the machine virtual, fetches the renderer, copies it into place and starts the
 * program. Downloads and copies reach their final name only by renaming a finished temporary file,
 * and a download must first match its pinned SHA-256. WindowsHost is a thin layer over the free
 * functions, and locate() has to succeed before start(), which uses the folder it stores. An empty
 * Status means success, a filled one carries the Error. Owner classes release the handles on early
 * returns.
 */
#include "launcher/windows_host.h"

// clang-format off
#include <windows.h>
#include <bcrypt.h>
#include <winhttp.h>
// clang-format on

#include <chrono>
#include <cstdio>
#include <cwchar>
#include <optional>

#include "launcher/mesa_source.h"
#include "launcher/rules.h"

namespace parlenza::launcher {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr auto kWmicLimit = 10s;
// Counted anew for each source in downloadMesa3D(), so it does not bound that function as a whole.
constexpr auto kDownloadLimit = 30s;

// Converts UTF-8 to UTF-16 in two calls: the first only counts, the second fills the string. The
// length is passed explicitly, so the count includes no terminator. Empty text returns early
// because the system call rejects a length of 0.
std::wstring widen(std::string_view text) {
  if (text.empty()) return {};
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

// The way back to UTF-8, in the same two steps as widen(); paths pass through it on their way into
// error messages.
std::string narrow(std::wstring_view text) {
  if (text.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                    0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}

/** The system's text for an error code; `module` for codes of a library such as WinHTTP. */
std::string errorText(DWORD code, HMODULE module = nullptr) {
  wchar_t* buffer = nullptr;
  // Ignoring inserts leaves placeholders such as %1 in the text; otherwise the call would look for
  // arguments, and none are passed here.
  const DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS |
                      (module ? FORMAT_MESSAGE_FROM_HMODULE : FORMAT_MESSAGE_FROM_SYSTEM);
  // With the allocate flag the system takes the address of a pointer where it normally takes a
  // buffer, hence the cast. The memory it allocates has to go back through LocalFree.
  const DWORD n =
      FormatMessageW(flags, module, code, 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
  std::wstring text = n && buffer ? std::wstring(buffer, n) : std::wstring();
  if (buffer) LocalFree(buffer);
  // System messages end in a period and a line break; "Access is denied.\r\n" becomes "Access is
  // denied" and so fits into a longer message.
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ' ||
                           text.back() == L'.')) {
    text.pop_back();
  }
  if (text.empty()) return "error " + std::to_string(code);
  return narrow(text);
}

Error systemError(const std::string& what, DWORD code) {
  return Error(what + ": " + errorText(code));
}

// Looks the code up in WinHTTP's own message table first, since the system's table does not hold
// that library's codes, and in the system's table second.
Error httpError(const std::string& url, DWORD code) {
  HMODULE winhttp = GetModuleHandleW(L"winhttp.dll");
  std::string text = code == ERROR_WINHTTP_TIMEOUT ? "timed out" : errorText(code, winhttp);
  // This prefix is how errorText() marks a code it found no text for, so the two functions must
  // keep the same wording.
  if (text.rfind("error ", 0) == 0) text = errorText(code);
  return Error("GET " + url + ": " + text);
}

// Sends the line and its newline in one write, as the bytes stand. The result is ignored, so
// failed output does not change what the launcher does.
void writeHandle(DWORD which, std::string_view line) {
  HANDLE h = GetStdHandle(which);
  if (!h || h == INVALID_HANDLE_VALUE) return;  // a windowed start has no console
  std::string text(line);
  text.push_back('\n');
  DWORD written = 0;
  WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

void printLine(std::string_view line) {
  writeHandle(STD_OUTPUT_HANDLE, line);
}

// Separates a file that is not there from one that cannot be examined: a denied access, for
// instance, gives Unknown instead of Missing. A folder of that name counts as Exists too.
Presence presenceOf(const std::wstring& path) {
  if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) return Presence::Exists;
  const DWORD err = GetLastError();
  return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND ? Presence::Missing
                                                                    : Presence::Unknown;
}

std::optional<std::wstring> environmentVariable(const wchar_t* name) {
  std::wstring value(256, L'\0');
  while (true) {
    // A result of 0 can mean an empty variable or a missing one, and only the last error tells
    // them apart; clearing it first keeps an older error from being mistaken for this call's.
    SetLastError(ERROR_SUCCESS);
    const DWORD n = GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::wstring();
    }
    if (n < value.size()) {
      value.resize(n);
      return value;
    }
    // When the buffer is too small, n is the size needed including the terminator. A value of 300
    // characters gives 301, and the next round returns 300, which is below 301 and ends the loop.
    // The loop also covers a value that grows between two calls.
    value.resize(n);
  }
}

/** A handle closed when it goes out of scope. */
class Handle {
 public:
  explicit Handle(HANDLE h = nullptr) : h_(h) {}
  ~Handle() { reset(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return h_; }
  // Both values have to count as empty: CreateFileW reports failure with INVALID_HANDLE_VALUE,
  // while a default Handle holds null.
  bool valid() const { return h_ && h_ != INVALID_HANDLE_VALUE; }
  // Closes the old handle before taking over the new one, so passing the handle already held would
  // leave a closed one behind.
  void reset(HANDLE h = nullptr) {
    if (valid()) CloseHandle(h_);
    h_ = h;
  }

 private:
  HANDLE h_;
};

// Owner for WinHTTP handles, which need WinHttpCloseHandle instead of CloseHandle. In fetch() the
// request, connection and session are declared so that they close in the reverse of the order they
// were opened.
class InternetHandle {
 public:
  explicit InternetHandle(HINTERNET h = nullptr) : h_(h) {}
  ~InternetHandle() {
    if (h_) WinHttpCloseHandle(h_);
  }
  InternetHandle(const InternetHandle&) = delete;
  InternetHandle& operator=(const InternetHandle&) = delete;
  HINTERNET get() const { return h_; }

 private:
  HINTERNET h_;
};

/** SHA-256 through the system's cryptography provider. */
class Sha256 {
 public:
  // A constructor has no result to return, so a failure here leaves hash_ null and callers ask
  // ok() before use. BCrypt reports failure as a negative status.
  Sha256() {
    if (BCryptOpenAlgorithmProvider(&alg_, BCRYPT_SHA256_ALGORITHM, nullptr, 0) < 0) {
      alg_ = nullptr;
      return;
    }
    if (BCryptCreateHash(alg_, &hash_, nullptr, 0, nullptr, 0, 0) < 0) hash_ = nullptr;
  }
  ~Sha256() {
    // The hash was created from the provider, so it is destroyed before the provider closes.
    if (hash_) BCryptDestroyHash(hash_);
    if (alg_) BCryptCloseAlgorithmProvider(alg_, 0);
  }
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  bool ok() const { return hash_ != nullptr && !failed_; }
  // A failure is remembered in failed_ and turns up as an empty digest in finish(), so the caller
  // need not check each block.
  void add(const char* data, DWORD size) {
    if (hash_ &&
        BCryptHashData(hash_, reinterpret_cast<PUCHAR>(const_cast<char*>(data)), size, 0) < 0) {
      failed_ = true;
    }
  }
  /** Lower-case hexadecimal digest, or empty on failure. */
  std::string finish() {
    unsigned char digest[32];
    // Finishing closes the hash for further data, so an object serves one download only.
    if (!ok() || BCryptFinishHash(hash_, digest, sizeof digest, 0) < 0) return {};
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    // Each byte gives two digits, high half first: 0xA7 becomes "a7", and 32 bytes become 64
    // digits.
    for (unsigned char b : digest) {
      hex.push_back(kHex[b >> 4]);
      hex.push_back(kHex[b & 15]);
    }
    return hex;
  }

 private:
  BCRYPT_ALG_HANDLE alg_ = nullptr;
  BCRYPT_HASH_HANDLE hash_ = nullptr;
  bool failed_ = false;
};

// Compares without regard to case because finish() writes lower case while isSha256Hex() accepts a
// pinned value in either.
bool sameHex(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Clamps at 0 because a negative count would turn into a huge DWORD: 5 ms past the deadline would
// read as 4294967291 ms. Less than a whole millisecond left also counts as 0.
DWORD millisecondsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<DWORD>(left.count()) : 0;
}

/**
 * The temporary name beside `path` that a write goes through. It is the same for every run, so
 * what a killed run left behind is overwritten by the next one instead of piling up; a launcher
 * running at the same time cannot open it (no sharing) and reports that.
 */
std::wstring temporaryBeside(const std::wstring& path, const wchar_t* kind) {
  return path + L"." + kind;
}

/** Writes all of `data` to `file`. */
bool writeAll(HANDLE file, const char* data, DWORD size) {
  while (size > 0) {
    DWORD written = 0;
    // A write may take only part of the data, so the loop goes on from where it stopped. Success
    // with 0 bytes counts as failure, or the loop would never end.
    if (!WriteFile(file, data, size, &written, nullptr) || written == 0) return false;
    data += written;
    size -= written;
  }
  return true;
}

/**
 * One GET of `url` whose body goes to `temp` while it is hashed. Gives the body's SHA-256.
 * The whole request, body included, ends by `deadline`.
 */
Status fetch(const std::string& url, const std::wstring& temp, Clock::time_point deadline,
             std::string& sha256) {
  const std::wstring wideUrl = widen(url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  // A length of -1 with a null pointer asks for pointers into wideUrl instead of copies, so
  // wideUrl has to outlive every use of parts.
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(wideUrl.c_str(), 0, 0, &parts) ||
      (parts.nScheme != INTERNET_SCHEME_HTTPS && parts.nScheme != INTERNET_SCHEME_HTTP)) {
    return Error("GET " + url + ": not an http or https address");
  }
  // The parts are not terminated where they end, so each is copied with its length. A path
  // "/files/a" and the extra part "?x=1" are joined again to "/files/a?x=1" for the request.
  const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  std::wstring object(parts.lpszUrlPath, parts.dwUrlPathLength);
  if (parts.lpszExtraInfo) object.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (object.empty()) object = L"/";

  InternetHandle session(WinHttpOpen(L"Parlenza-Launcher/1.0", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                     WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session.get()) return httpError(url, GetLastError());
  const int limit = static_cast<int>(millisecondsLeft(deadline));
  WinHttpSetTimeouts(session.get(), limit, limit, limit, limit);
  InternetHandle connection(WinHttpConnect(session.get(), host.c_str(), parts.nPort, 0));
  if (!connection.get()) return httpError(url, GetLastError());
  InternetHandle request(
      WinHttpOpenRequest(connection.get(), L"GET", object.c_str(), nullptr, WINHTTP_NO_REFERER,
                         WINHTTP_DEFAULT_ACCEPT_TYPES,
                         parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0));
  if (!request.get()) return httpError(url, GetLastError());
  if (!WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA,
                          0, 0, 0) ||
      !WinHttpReceiveResponse(request.get(), nullptr)) {
    return httpError(url, GetLastError());
  }
  DWORD status = 0;
  DWORD statusSize = sizeof status;
  // The number flag makes WinHTTP write the status as a DWORD; without it the header would arrive
  // as text.
  if (!WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &statusSize,
                           WINHTTP_NO_HEADER_INDEX)) {
    return httpError(url, GetLastError());
  }
  // Checked before the file is created, so an error page is neither stored nor hashed.
  if (status != 200) return Error("HTTP " + std::to_string(status));

  // Overwrites a leftover of an earlier run. The file stays unshared until this function returns
  // and the handle closes, which has to happen before downloadMesa3D() can rename it.
  Handle file(CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return systemError("cannot create " + narrow(temp), GetLastError());
  Sha256 hash;
  if (!hash.ok()) return Error("SHA-256 is not available on this system");
  char buffer[64 * 1024];
  while (true) {
    // The receive timeout applies to a single wait, so a slow but steady server could stretch the
    // body without end. Shrinking it to the time left before each read ties the loop to the
    // deadline: with 12 s left, the next read waits at most 12 s.
    const DWORD left = millisecondsLeft(deadline);
    if (left == 0) return httpError(url, ERROR_WINHTTP_TIMEOUT);
    DWORD timeout = left;
    WinHttpSetOption(request.get(), WINHTTP_OPTION_RECEIVE_TIMEOUT, &timeout, sizeof timeout);
    DWORD got = 0;
    if (!WinHttpReadData(request.get(), buffer, sizeof buffer, &got)) {
      return httpError(url, GetLastError());
    }
    // A successful read of 0 bytes is the end of the body.
    if (got == 0) break;
    hash.add(buffer, got);
    if (!writeAll(file.get(), buffer, got)) {
      return systemError("cannot write " + narrow(temp), GetLastError());
    }
  }
  // Pushes the data to disk before the caller's rename gives it the final name.
  if (!FlushFileBuffers(file.get())) {
    return systemError("cannot write " + narrow(temp), GetLastError());
  }
  sha256 = hash.finish();
  if (sha256.empty()) return Error("SHA-256 of the download could not be computed");
  return std::nullopt;
}

// Owns the process handle that start() passes in. Destroying the object closes the handle but does
// not end the program.
class WindowsProgram final : public RunningProgram {
 public:
  explicit WindowsProgram(HANDLE process) : process_(process) {}

  // The two levels of the result differ: an empty outer optional means still running, while a
  // filled one holding an empty Status means the program ended with code 0.
  std::optional<Status> waitFor(std::chrono::milliseconds limit) override {
    const DWORD r = WaitForSingleObject(process_.get(), static_cast<DWORD>(limit.count()));
    if (r == WAIT_TIMEOUT) return std::nullopt;
    return outcome(r);
  }

  Status wait() override { return outcome(WaitForSingleObject(process_.get(), INFINITE)); }

 private:
  Status outcome(DWORD waitResult) {
    if (waitResult != WAIT_OBJECT_0) {
      return systemError("waiting for the program failed", GetLastError());
    }
    DWORD code = 0;
    if (!GetExitCodeProcess(process_.get(), &code)) {
      return systemError("reading the program's exit code failed", GetLastError());
    }
    if (code == 0) return std::nullopt;
    // The code is printed as unsigned decimal, so an access violation, 0xC0000005, reads "exit
    // status 3221225477".
    return Error("exit status " + std::to_string(code));
  }

  Handle process_;
};

/** The first wmic.exe in a folder of PATH, or empty. Never the current folder. */
std::wstring findWmic() {
  const std::optional<std::wstring> path = environmentVariable(L"PATH");
  if (!path) return {};
  std::wstring_view rest = *path;
  while (true) {
    const std::size_t sep = rest.find(L';');
    // Without a further semicolon sep is npos, and substr then takes the whole rest as the last
    // entry.
    std::wstring folder(rest.substr(0, sep));
    if (folder.size() >= 2 && folder.front() == L'"' && folder.back() == L'"') {
      folder = folder.substr(1, folder.size() - 2);
    }
    // Accepts a drive with a slash, as in C:\Tools, or below a path starting with two backslashes.
    // Entries such as ".", "C:tools" or an empty one depend on the current folder and are skipped.
    const bool absolute =
        folder.size() >= 3 && folder[1] == L':' && (folder[2] == L'\\' || folder[2] == L'/');
    if (absolute || (folder.size() >= 2 && folder[0] == L'\\' && folder[1] == L'\\')) {
      if (folder.back() != L'\\' && folder.back() != L'/') folder += L'\\';
      const std::wstring candidate = folder + L"wmic.exe";
      const DWORD attributes = GetFileAttributesW(candidate.c_str());
      if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        return candidate;
      }
    }
    if (sep == std::wstring_view::npos) return {};
    rest.remove_prefix(sep + 1);
  }
}

/** Runs `program` with `arguments` and collects its standard output; nullopt when it could not
 * run, failed or did not end within `limit` (then it is ended). */
std::optional<std::string> commandOutput(const std::wstring& program, const std::wstring& arguments,
                                         std::chrono::milliseconds limit) {
  // Makes the pipe and NUL handles inheritable, which the command needs to use them as its
  // standard streams.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return std::nullopt;
  Handle reader(readEnd);
  Handle writer(writeEnd);
  // The command needs only the write end, so the read end is kept out of it.
  SetHandleInformation(reader.get(), HANDLE_FLAG_INHERIT, 0);
  // As standard input NUL gives an immediate end of file, and as standard error it swallows the
  // messages, so only standard output is collected.
  Handle nul(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         &inherit, OPEN_EXISTING, 0, nullptr));

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nul.get();
  startup.hStdOutput = writer.get();
  startup.hStdError = nul.get();
  // The arguments are appended as they are, so the caller has to quote them where needed.
  // CreateProcessW may write into this buffer, which is why it is a modifiable string.
  std::wstring commandLine = quoteWindowsArgument(program) + L" " + arguments;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                      nullptr, nullptr, &startup, &info)) {
    return std::nullopt;
  }
  Handle process(info.hProcess);
  CloseHandle(info.hThread);
  writer.reset();  // the pipe breaks once the command's copy is closed

  const Clock::time_point deadline = Clock::now() + limit;
  std::string out;
  bool ended = false;
  while (true) {
    DWORD available = 0;
    // Peeking returns at once where a read would block on an empty pipe, which leaves room to
    // check the deadline and the process.
    if (!PeekNamedPipe(reader.get(), nullptr, 0, nullptr, &available, nullptr)) break;  // EOF
    if (available > 0) {
      char buffer[4096];
      DWORD got = 0;
      if (!ReadFile(reader.get(), buffer, available < sizeof buffer ? available : sizeof buffer,
                    &got, nullptr)) {
        break;
      }
      // Past 1 MiB the output is still read but dropped; if reading stopped, the pipe would fill
      // up and the command would hang in its write.
      if (out.size() < (1u << 20)) out.append(buffer, got);
      continue;
    }
    const DWORD left = millisecondsLeft(deadline);
    if (left == 0) break;
    if (ended) {
      Sleep(10);  // something the command started still holds the pipe
    } else {
      // Doubles as the pause between two peeks, at most 20 ms. The loop goes on after the command
      // has ended because its last output may still be in the pipe.
      ended = WaitForSingleObject(process.get(), left < 20 ? left : 20) == WAIT_OBJECT_0;
    }
  }
  // The pipe can close before the process is gone, so the remaining time is spent waiting for it.
  // With no time left this merely asks whether it has ended.
  if (WaitForSingleObject(process.get(), millisecondsLeft(deadline)) != WAIT_OBJECT_0) {
    TerminateProcess(process.get(), 1);
    // Termination is only requested by the call above; this gives it up to a second to take
    // effect.
    WaitForSingleObject(process.get(), 1000);
    return std::nullopt;
  }
  DWORD code = 1;
  if (!GetExitCodeProcess(process.get(), &code) || code != 0) return std::nullopt;
  return out;
}

}  // namespace

// Goes by the session name Windows sets: "RDP-Tcp#3" counts as remote, "Console" or an unset
// variable does not. The comparison is case-sensitive.
bool isRemoteSession() {
  const std::optional<std::wstring> session = environmentVariable(L"SESSIONNAME");
  return session && session->rfind(L"RDP", 0) == 0;
}

// Answers false whenever there is no evidence: no wmic.exe found, a failed or overlong run, or a
// manufacturer without a known name. The output is narrowed first because the names could not be
// found in UTF-16 bytes.
bool isLikelyVM() {
  const std::wstring wmic = findWmic();
  if (wmic.empty()) return false;
  const std::optional<std::string> out =
      commandOutput(wmic, L"computersystem get manufacturer", kWmicLimit);
  return out && namesVirtualMachine(narrowCommandOutput(*out), VmWords::Windows);
}

// Tries the sources in order until one is downloaded, matches its hash and is renamed to the
// destination. Each step runs only if the one before succeeded, so a file with the wrong digest
// never gets the final name. The error returned wraps that of the last source tried.
Status downloadMesa3D(const std::wstring& destination) {
  std::optional<Error> last;
  for (const DownloadSource& source : mesaSources()) {
    // Without a well-formed hash there is nothing to check the bytes against, so the source is
    // skipped before any request is made.
    if (!isSha256Hex(source.sha256)) {
      last = Error("no SHA-256 is pinned for " + source.url);
      continue;
    }
    printLine("Downloading from " + source.url + "...");
    const std::wstring temp = temporaryBeside(destination, L"download");
    std::string sha256;
    Status err = fetch(source.url, temp, Clock::now() + kDownloadLimit, sha256);
    if (!err && !sameHex(sha256, source.sha256)) {
      err = Error("the download's SHA-256 is " + sha256 + ", expected " + source.sha256);
    }
    if (!err && !MoveFileExW(temp.c_str(), destination.c_str(),
                             MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      err = systemError("cannot rename " + narrow(temp), GetLastError());
    }
    if (!err) return std::nullopt;
    // Reached after a failed fetch, a wrong digest or a failed rename; the temporary file goes
    // before the next source uses the same name.
    DeleteFileW(temp.c_str());
    last = std::move(err);
  }
  return Error::wrap("failed to download from all sources",
                     last.value_or(Error("no download source")));
}

// Builds the copy under a temporary name and renames it at the end, so a failure halfway leaves an
// existing destination as it was.
Status copyFile(const std::wstring& source, const std::wstring& destination) {
  Handle in(CreateFileW(source.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                        FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!in.valid()) {
    return Error::wrap("failed to open source",
                       systemError("open " + narrow(source), GetLastError()));
  }
  const std::wstring temp = temporaryBeside(destination, L"copy");
  Handle out(CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!out.valid()) {
    return Error::wrap("failed to create destination",
                       systemError("open " + narrow(temp), GetLastError()));
  }
  Status result;
  char buffer[64 * 1024];
  // A failed read or write fills result and ends the loop; the end of the source leaves it empty,
  // and the steps below run only then.
  while (!result) {
    DWORD got = 0;
    if (!ReadFile(in.get(), buffer, sizeof buffer, &got, nullptr)) {
      result = Error::wrap("failed to copy", systemError("read " + narrow(source), GetLastError()));
    } else if (got == 0) {
      break;
    } else if (!writeAll(out.get(), buffer, got)) {
      result = Error::wrap("failed to copy", systemError("write " + narrow(temp), GetLastError()));
    }
  }
  if (!result && !FlushFileBuffers(out.get())) {
    result = systemError("sync " + narrow(temp), GetLastError());
  }
  // The file was opened without sharing, so it must be closed first or both the rename and the
  // deletion would fail.
  out.reset();
  if (!result && !MoveFileExW(temp.c_str(), destination.c_str(),
                              MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    result = systemError("rename " + narrow(temp) + " to " + narrow(destination), GetLastError());
  }
  if (result) DeleteFileW(temp.c_str());
  return result;
}

// Writes to standard error before opening the box, because the box blocks until the user closes
// it.
void showError(std::string_view title, const Error& error) {
  const std::string message = std::string(title) + ": " + error.message();
  writeHandle(STD_ERROR_HANDLE, message);
  // Nothing in the texts is interpreted; a box that cannot be shown is ignored.
  MessageBoxW(nullptr, widen(message).c_str(), widen(title).c_str(),
              MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

std::wstring quoteWindowsArgument(std::wstring_view arg) {
  // An empty argument must not take this shortcut: it needs a pair of quotes, or it would vanish
  // from the command line.
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
    return std::wstring(arg);
  }
  // Backslashes are literal unless they precede a quote: then each is doubled, and the quote
  // itself is escaped. Backslashes before the closing quote are doubled too.
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      // Two for each pending backslash plus one for the quote: a\"b has one backslash before its
      // quote, gets three, and becomes "a\\\"b".
      out.append(backslashes * 2 + 1, L'\\');
    } else {
      out.append(backslashes, L'\\');
    }
    backslashes = 0;
    out.push_back(c);
  }
  out.append(backslashes * 2, L'\\');
  out.push_back(L'"');
  return out;
}

WindowsHost::WindowsHost(std::vector<std::wstring> args) : args_(std::move(args)) {}

Status WindowsHost::locate() {
  std::wstring path(MAX_PATH, L'\0');
  while (true) {
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return systemError("GetModuleFileName", GetLastError());
    // A result equal to the buffer size means the path was cut off, so the buffer doubles and the
    // call is repeated.
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(path.size() * 2);
  }
  const std::size_t slash = path.find_last_of(L"\\/");
  if (slash == std::wstring::npos) return Error("no folder in " + narrow(path));
  // Stored without the trailing separator.
  dir_ = path.substr(0, slash);
  return std::nullopt;
}

Presence WindowsHost::programPresence() {
  return presenceOf(inDir(kProgramFile));
}

bool WindowsHost::activeRendererExists() {
  return presenceOf(inDir(kActiveRendererFile)) == Presence::Exists;
}

Presence WindowsHost::storedRendererPresence() {
  return presenceOf(inDir(kStoredRendererFile));
}

bool WindowsHost::isRemoteSession() {
  return launcher::isRemoteSession();
}

bool WindowsHost::isLikelyVM() {
  return launcher::isLikelyVM();
}

Status WindowsHost::downloadRenderer() {
  return downloadMesa3D(inDir(kStoredRendererFile));
}

Status WindowsHost::enableRenderer() {
  return copyFile(inDir(kStoredRendererFile), inDir(kActiveRendererFile));
}

Started WindowsHost::start(bool) {
  // The renderer DLL beside the program decides the rendering; nothing else to pass.
  const std::wstring program = inDir(kProgramFile);
  // A plain pair of quotes is enough here, since a Windows file name cannot contain a quote.
  std::wstring commandLine = L"\"" + program + L"\"";
  for (const std::wstring& arg : args_) commandLine += L" " + quoteWindowsArgument(arg);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  // The program starts in the launcher's folder, whatever the current one is, and inherits no
  // handles.
  if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      dir_.c_str(), &startup, &info)) {
    return {nullptr, systemError("cannot start " + narrow(program), GetLastError())};
  }
  CloseHandle(info.hThread);
  // The process handle passes to WindowsProgram, which closes it; the thread handle is not needed
  // for waiting and is already closed.
  return {std::make_unique<WindowsProgram>(info.hProcess), std::nullopt};
}

void WindowsHost::print(std::string_view line) {
  printLine(line);
}

void WindowsHost::showError(std::string_view title, const Error& error) {
  launcher::showError(title, error);
}

}  // namespace parlenza::launcher
