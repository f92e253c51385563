// What the sanitizers must not report in the window tests: only libraries of the system that Qt
// loads, never code of ours. The sanitizers read these hooks when the process starts.

// fontconfig keeps its configuration cache for the life of the process and frees it at no point.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}
