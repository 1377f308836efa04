/*
 * Fills a table of libcurl function pointers and hands out one initialised copy per process. The
 * lookups record failures instead of stopping, so a single check after them decides whether the
 * table may be used.
 */
#include "base/curl_library.h"

#include <mutex>

#include "base/dynamic_library.h"

namespace parlenza::base {

bool loadCurlLibrary(const char* name, CurlLibrary& out, std::string& error) {
  DynamicLibrary so(name);
  CurlLibrary lib{};
  so.find(lib.global_init, "curl_global_init");
  so.find(lib.easy_init, "curl_easy_init");
  so.find(lib.easy_cleanup, "curl_easy_cleanup");
  so.find(lib.easy_setopt, "curl_easy_setopt");
  so.find(lib.easy_getinfo, "curl_easy_getinfo");
  so.find(lib.easy_strerror, "curl_easy_strerror");
  so.find(lib.multi_init, "curl_multi_init");
  so.find(lib.multi_cleanup, "curl_multi_cleanup");
  so.find(lib.multi_add_handle, "curl_multi_add_handle");
  so.find(lib.multi_remove_handle, "curl_multi_remove_handle");
  so.find(lib.multi_perform, "curl_multi_perform");
  so.find(lib.multi_info_read, "curl_multi_info_read");
  so.find(lib.multi_poll, "curl_multi_poll");
  so.find(lib.multi_strerror, "curl_multi_strerror");
  so.find(lib.slist_append, "curl_slist_append");
  so.find(lib.slist_free_all, "curl_slist_free_all");
  error = so.problem("HTTP library");
  if (!error.empty()) return false;
  // Copied only once complete, so a failed load leaves the caller's table untouched. The pointers
  // outlive `so`, which keeps a library with nothing missing open.
  out = lib;
  return true;
}

const CurlLibrary* curlLibrary(std::string* error) {
  static std::once_flag once;
  static CurlLibrary lib;
  static const CurlLibrary* loaded = nullptr;
  static std::string failure;
  std::call_once(once, [] {
    if (!loadCurlLibrary(kCurlLibraryName, lib, failure)) return;
    const CURLcode code = lib.global_init(CURL_GLOBAL_DEFAULT);
    if (code != CURLE_OK) {
      failure = std::string("cannot initialise the HTTP library: ") + lib.easy_strerror(code);
      return;
    }
    // Set only after global_init succeeds, so callers never get a table whose library is
    // uninitialised; while it stays null, later calls report the stored failure.
    loaded = &lib;
  });
  if (!loaded && error) *error = failure;
  return loaded;
}

}  // namespace parlenza::base
