/* A small module that a test plug-in loads itself, built under three names from this one source:
   twice (unloaded_module, replacing_module) for a module unloaded and another mapped in its place,
   whose code then lies at the same offset in either file, and once (late_module) for a module
   loaded behind the host's back. */

__attribute__((visibility("default"), noinline)) void mapped_module_crash(volatile int* at)
{
    *at = 1;
}
