// A stand-in for the window's module, for the start-up tests: were the
// program ever to load it from the wrong place, the process would end with 42.
extern "C" __attribute__((visibility("default"))) int sorvane_window_main_v1() { return 42; }
