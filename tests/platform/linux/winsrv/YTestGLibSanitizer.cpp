// GLib and GIO are not built with ThreadSanitizer: the GDBus worker thread's hand-overs (atomics and
// futexes inside those libraries) are invisible to it and show as races between the libraries' own
// allocations. Their reports are suppressed; every frame of ours stays checked.
extern "C" const char* __tsan_default_suppressions() {
    return "called_from_lib:libglib-2.0.so.0\n"
           "called_from_lib:libgio-2.0.so.0\n"
           "called_from_lib:libgobject-2.0.so.0\n"
           "race:libglib-2.0.so.0\n"
           "race:libgio-2.0.so.0\n"
           "race:libgobject-2.0.so.0\n";
}
