/* COBOL-style program modules for the run-time binding tests: programs named
   like two built-ins, each answering a value of its own. */
__attribute__((visibility("default"))) int QUITA(int argc, void **argv) {
  (void)argv;
  return 700 + argc;
}

__attribute__((visibility("default"))) int SCONR01(int argc, void **argv) {
  (void)argv;
  return 800 + argc;
}
