#pragma once

// Tendril's main function: one job (a filter run or an about request) for Tessaly, whose
// mapping is named by the one argument. Returns 0 after an orderly end, -1 for a wrong argument
// count; when the worker thread is still inside the plug-in after Tessaly has gone, or still in the
// run's close 10 s after the plug-in's calls (a plug-in thread stays inside a callback), the process
// ends at once with kExitWorkerStillBusy, destroying nothing the worker may still use. When memory
// ran out and ended the conversation (logged), it returns kExitOutOfMemory after an orderly end.
// Once a plug-in module was loaded, threads it started may outlive its calls: the worker's end is
// then followed by the same code's end at once (swap file and runtime folder removed), with
// nothing destroyed under them. Plug-in code that ends the process itself (exit, _exit, _Exit or
// quick_exit, or the C library's err family, error and error_at_line, on any thread) ends it with
// kExitPluginEnded instead (app/main/PluginExits.cpp), and so does an end of the worker thread by
// the system call alone, which the main thread notices and logs.

namespace Vemar {

constexpr int kExitWorkerStillBusy = 3;
constexpr int kExitOutOfMemory = 4;
constexpr int kExitPluginEnded = 5;

int program_main(int argc, char** argv);

} // namespace Vemar
