// What the sanitizers must not report in a test program that runs the web
// engine, because it is the engine's or its libraries' own doing: the engine
// frees some of its objects through a smaller type than it made them with,
// and it and fontconfig keep allocations for the life of the process. Only
// these libraries are covered; a leak of ours is still reported.
extern "C" const char* __asan_default_options()
{
    return "new_delete_type_mismatch=0";
}

extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libQt6WebEngineCore.so\nleak:libfontconfig.so\n";
}
