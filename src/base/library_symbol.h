// Looks up a function of a library opened at run time with dlopen, so the
// binary never links against the libraries it can do without. No state;
// callable from any thread.
#pragma once

#include <dlfcn.h>

#include <string>

namespace orvanta {

// Points *slot at the symbol `name` of `handle`. False, with
// "symbol NAME not found" in *err, when the library lacks it.
template <typename F>
bool BindSymbol(void* handle, const char* name, F* slot, std::string* err) {
  void* symbol = ::dlsym(handle, name);
  if (symbol == nullptr) {
    *err = std::string("symbol ") + name + " not found";
    return false;
  }
  *slot = reinterpret_cast<F>(symbol);
  return true;
}

}  // namespace orvanta
