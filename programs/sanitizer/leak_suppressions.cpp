// Linked into the windowed programs of a build with AddressSanitizer or LeakSanitizer, so
// that a clean quit is a clean exit by hand as in the tests, without LSAN_OPTIONS.
//
// libdbus, which SDL's video start-up opens, keeps a buffer allocated until the process
// ends, and SDL 2.26 offers no way to release it: every clean exit would otherwise report
// the same leak, outside the project. Only that library's own allocations are suppressed;
// a leak of the project's code is still reported. The table of suppressions used, which
// LeakSanitizer prints by default, would be the only thing on standard error at exit.
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_options();

extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
