// Run-time options compiled into every executable of a sanitizer build. A report
// ends the process with status 66, which no program of ours uses, so a test that
// expects a child to fail with 1 still notices a report inside it. Options set
// in the environment are read after these and win.

extern "C" {

#if defined(__SANITIZE_ADDRESS__)
const char* __asan_default_options() { return "exitcode=66:detect_leaks=1"; }
#endif

#if defined(TESSAVANE_SANITIZE_UNDEFINED)
const char* __ubsan_default_options() { return "exitcode=66:print_stacktrace=1:halt_on_error=1"; }
#endif

// die_after_fork=0: the interface starts the Wayland clipboard's helper programs
// with QProcess from a threaded process; ThreadSanitizer would kill the child
// between its fork and its exec, where it cannot follow threads anyway.
#if defined(__SANITIZE_THREAD__)
const char* __tsan_default_options() {
    return "exitcode=66:second_deadlock_stack=1:die_after_fork=0:suppressions=" TESSAVANE_TSAN_SUPPRESSIONS;
}
#endif

}
