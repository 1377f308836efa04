#include "base/curl_library.h"

#include <dlfcn.h>

#include <mutex>

namespace parlenza::base {

bool loadCurlLibrary(const char* name, CurlLibrary& out, std::string& error) {
  // Local binding: the library's symbols stay out of the program's namespace.
  void* handle = dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    error = std::string("cannot load the HTTP library (") + (why ? why : name) + ")";
    return false;
  }
  CurlLibrary lib{};
  bool complete = true;
  auto find = [&](auto& fn, const char* symbol) {
    fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(handle, symbol));
    if (!fn && complete) {
      complete = false;
      error = std::string("the HTTP library ") + name + " lacks " + symbol;
    }
  };
  find(lib.global_init, "curl_global_init");
  find(lib.easy_init, "curl_easy_init");
  find(lib.easy_cleanup, "curl_easy_cleanup");
  find(lib.easy_setopt, "curl_easy_setopt");
  find(lib.easy_getinfo, "curl_easy_getinfo");
  find(lib.easy_strerror, "curl_easy_strerror");
  find(lib.multi_init, "curl_multi_init");
  find(lib.multi_cleanup, "curl_multi_cleanup");
  find(lib.multi_add_handle, "curl_multi_add_handle");
  find(lib.multi_remove_handle, "curl_multi_remove_handle");
  find(lib.multi_perform, "curl_multi_perform");
  find(lib.multi_info_read, "curl_multi_info_read");
  find(lib.multi_poll, "curl_multi_poll");
  find(lib.multi_strerror, "curl_multi_strerror");
  find(lib.slist_append, "curl_slist_append");
  find(lib.slist_free_all, "curl_slist_free_all");
  if (!complete) {
    dlclose(handle);
    return false;
  }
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
    loaded = &lib;
  });
  if (!loaded && error) *error = failure;
  return loaded;
}

}  // namespace parlenza::base
