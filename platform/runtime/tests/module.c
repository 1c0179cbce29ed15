/* A library for the loading tests: one function to find after the load. */
__attribute__((visibility("default"))) int oahoa_test_module_answer(void) { return 42; }
