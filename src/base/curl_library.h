#pragma once

// The HTTP library, loaded when the first request is made rather than with the
// program: it brings a few dozen libraries of its own (TLS, Kerberos, LDAP, SSH)
// whose loading would otherwise delay every start before the window shows.
// Used only by http_client.cpp.

#include <curl/curl.h>

#include <string>

namespace parlenza::base {

/** The functions of the HTTP library that the client uses. */
struct CurlLibrary {
  CURLcode (*global_init)(long flags);
  CURL* (*easy_init)();
  void (*easy_cleanup)(CURL* easy);
  CURLcode (*easy_setopt)(CURL* easy, CURLoption option, ...);
  CURLcode (*easy_getinfo)(CURL* easy, CURLINFO info, ...);
  const char* (*easy_strerror)(CURLcode code);
  CURLM* (*multi_init)();
  CURLMcode (*multi_cleanup)(CURLM* multi);
  CURLMcode (*multi_add_handle)(CURLM* multi, CURL* easy);
  CURLMcode (*multi_remove_handle)(CURLM* multi, CURL* easy);
  CURLMcode (*multi_perform)(CURLM* multi, int* running);
  CURLMsg* (*multi_info_read)(CURLM* multi, int* queued);
  CURLMcode (*multi_poll)(CURLM* multi, curl_waitfd extra[], unsigned int count, int timeoutMs,
                          int* ready);
  const char* (*multi_strerror)(CURLMcode code);
  curl_slist* (*slist_append)(curl_slist* list, const char* text);
  void (*slist_free_all)(curl_slist* list);
};

/** The name the HTTP library is loaded by. */
inline constexpr const char* kCurlLibraryName = "libcurl.so.4";

/**
 * Loads the library called `name` and looks up every function of CurlLibrary.
 * On success fills `out` and returns true (the library stays loaded for the
 * rest of the run); otherwise returns false with the reason in `error`.
 */
bool loadCurlLibrary(const char* name, CurlLibrary& out, std::string& error);

/**
 * The HTTP library, loaded and initialised on the first call from any thread;
 * later calls return the same. nullptr when it could not be loaded, with the
 * reason in `error` (then every later call fails the same way).
 */
const CurlLibrary* curlLibrary(std::string* error = nullptr);

}  // namespace parlenza::base
