// plugin_terminate.cpp — the terminate handler of a Windows plugin DLL: abort, as libstdc++'s
// default does after printing the uncaught exception's type. That printing brings the C++
// demangler and its formatting into the DLL (some 47 KB) for a message nobody sees in the
// core's process; nothing the plugin does ends in std::terminate, as every fallible path
// returns a value.
#include <cstdlib>
#include <exception>

// libstdc++'s default handler, which std::terminate calls and set_terminate(nullptr)
// restores: defined here, the archive's verbose one stays out of the link.
void __gnu_cxx::__verbose_terminate_handler() {
    std::abort();
}
