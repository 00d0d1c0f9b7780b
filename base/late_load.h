// Libraries that only some verbs use (archives, HTTPS, crypto), loaded when
// one of their functions is first called rather than by every start of the
// program: each such library and the libraries it pulls in cost a start the
// mapping and the symbol binding of all of them, though most verbs never
// call them. The library's functions are defined by a file of stubs beside
// their one user (libcrypto's, which has many, in base), each of which
// finds the real function here once.
#pragma once

namespace vantel::base {

// The address of the function `name` in the library `soname`, which is
// loaded on the first call. A library or function that cannot be found
// ends the program with the loader's message, as the library missing at
// start did.
void* LateSymbol(const char* soname, const char* name);

// LateSymbol as a function pointer of type F.
template <typename F>
F LateFunction(const char* soname, const char* name) {
  return reinterpret_cast<F>(LateSymbol(soname, name));
}

// Loads libcrypto, once, and makes its first set-up the program's own (no
// clean-up at exit). Its functions' stubs call this, and so must a library
// that stands on libcrypto (libcurl) before its own first call.
void LoadLibcrypto();

}  // namespace vantel::base
