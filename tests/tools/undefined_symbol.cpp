// A library that cannot load: it calls a routine that no library defines.
extern "C" void qv_routine_nobody_defines();
extern "C" __attribute__((visibility("default"))) void Initialize() { qv_routine_nobody_defines(); }
