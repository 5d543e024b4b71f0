// Under ThreadSanitizer: Qt is not instrumented, so two of its internals look like races:
// - its queued events are allocated on one thread and freed on the other, both inside Qt:
//   interceptors called straight from the Qt core library are ignored;
// - after run() has returned, Qt emits finished on the worker and reads the thread object's
//   meta-object; the owner's wait() orders that before the object is freed, but the wait is
//   invisible to the checker.
// Our code, including every handler that Qt calls back, stays fully checked.
#if defined(__SANITIZE_THREAD__)
extern "C" const char *__tsan_default_suppressions()
{
    return "called_from_lib:libQt6Core.so.6\n"
           "race:metaObject\n";
}
#endif
