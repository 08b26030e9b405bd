// Linked into the sanitized desktop test programs whose leaks are checked against
// scripts/lsan-desktop.supp. GLib and libatspi are built without frame pointers: the sanitizer's
// fast unwinder stops at g_malloc, and a leak of memory they hand us would name none of our code.
// These programs unwind each allocation's whole stack from the unwind tables instead. The
// applications they start keep the fast unwinder: their leaks are not checked, and they answer
// the accessibility calls in time on a loaded machine.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
