/* A small module that a test plug-in loads and unloads itself, built twice under two names
   (unloaded_module, replacing_module) from this one source, so that its code lies at the same
   offset in either file. */

__attribute__((visibility("default"), noinline)) void mapped_module_crash(volatile int* at)
{
    *at = 1;
}
