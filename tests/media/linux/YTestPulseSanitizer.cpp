// libpulse is not built with ThreadSanitizer: its threaded main loop's hand-overs (its own mutexes
// and semaphores, set up in memory it allocated before the loop thread started) show as races
// inside the library. Those reports are suppressed; every frame of ours stays checked.
extern "C" const char* __tsan_default_suppressions() {
    return "called_from_lib:libpulse.so.0\n"
           "called_from_lib:libpulse-simple.so.0\n"
           "race:libpulsecommon\n"
           "race:libpulse.so\n";
}
