/*
 * Gathers open and lookup failures as text, so a caller can look up many functions and ask
 * problem() once.
 */
#include "base/dynamic_library.h"

#include <dlfcn.h>

namespace parlenza::base {

DynamicLibrary::DynamicLibrary(const char* soname) : soname_(soname) {
  // RTLD_NOW makes an unresolved function fail here, not at a later call.
  handle_ = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (!handle_) {
    const char* why = dlerror();
    openError_ = why ? why : soname;
  }
}

DynamicLibrary::~DynamicLibrary() {
  if (handle_ && !missing_.empty()) dlclose(handle_);
}

void* DynamicLibrary::lookup(const char* symbol) {
  if (!handle_) return nullptr;
  void* address = dlsym(handle_, symbol);
  // Only the first missing name is kept; it also makes the destructor close the library.
  if (!address && missing_.empty()) missing_ = symbol;
  return address;
}

std::string DynamicLibrary::problem(const char* what) const {
  if (!handle_) return std::string("cannot load the ") + what + " (" + openError_ + ")";
  if (!missing_.empty()) return std::string("the ") + what + " " + soname_ + " lacks " + missing_;
  return {};
}

}  // namespace parlenza::base
