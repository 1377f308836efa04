#pragma once

// Libraries opened when first needed rather than with the program: each one and
// everything it depends on would otherwise be loaded (and relocated) at every start,
// before the window can show, although most runs never use them.

#include <string>

namespace parlenza::base {

/**
 * A system library opened by its soname with local binding (its symbols stay out of
 * the program's namespace). Once it opened and every function asked for was found,
 * it stays loaded for the rest of the run; otherwise it is closed again when this
 * object goes.
 */
class DynamicLibrary {
 public:
  explicit DynamicLibrary(const char* soname);
  ~DynamicLibrary();
  DynamicLibrary(const DynamicLibrary&) = delete;
  DynamicLibrary& operator=(const DynamicLibrary&) = delete;

  /** Sets `fn` to the library's function `symbol` (nullptr when it lacks it). */
  template <class Fn>
  void find(Fn*& fn, const char* symbol) {
    fn = reinterpret_cast<Fn*>(lookup(symbol));
  }

  /**
   * Empty when the library opened and had every function looked up so far; otherwise
   * "cannot load the <what> (<reason>)" or "the <what> <soname> lacks <function>".
   */
  std::string problem(const char* what) const;

 private:
  void* lookup(const char* symbol);

  std::string soname_;
  void* handle_ = nullptr;
  std::string openError_;
  std::string missing_;
};

/**
 * The table of a library's functions, loaded once per run by the first call from any
 * thread. `Table` has a member per function, `void findAll(DynamicLibrary&)` that looks
 * each up, and `std::string problem`, empty when the library and every function were
 * there (see DynamicLibrary::problem; `what` names the library in it).
 */
template <class Table>
const Table& loadLibraryTable(const char* soname, const char* what) {
  static const Table loaded = [&] {
    Table table;
    DynamicLibrary so(soname);
    table.findAll(so);
    table.problem = so.problem(what);
    return table;
  }();
  return loaded;
}

}  // namespace parlenza::base

// For a table of a library's functions listed as X(function) X(function) ...: one
// member per function, typed like it and named after it, and (inside findAll) the
// look-up of each.
#define PARLENZA_LIBRARY_MEMBER(function) decltype(&::function) function = nullptr;
#define PARLENZA_LIBRARY_FIND(function) so.find(function, #function);
