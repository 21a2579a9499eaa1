#include "app/ProgramMain.h"
#include "datastorage/tiles/SwapFile.h"

int main(int argc, char** argv)
{
    // The image store's start-up comes before the main function's work, whatever the arguments:
    // swap files that crashed runs left behind go, and this process's own is created now rather
    // than on the first eviction. It is removed again at exit.
    Vemar::DataStorage::SwapFileInit();
    return Vemar::program_main(argc, argv);
}
