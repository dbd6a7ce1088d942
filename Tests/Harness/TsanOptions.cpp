// ThreadSanitizer's options for the test programs of `make tsan`, read by
// the runtime at start (TSAN_OPTIONS given by hand still add to them): a
// program ends at its first race, which fails its test, and races inside a
// dependency's own code listed in Tests/tsan.supp are not reported.
extern "C" const char* __tsan_default_options() {
    return "halt_on_error=1 second_deadlock_stack=1 suppressions=" TARNWELL_TSAN_SUPPRESSIONS;
}
