// A library for the crash probe to load late, the way a plug-in is.
extern "C" int crash_probe_plugin_answer() { return 42; }
