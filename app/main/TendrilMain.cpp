#include "app/ProgramMain.h"

int main(int argc, char** argv)
{
    return Vemar::program_main(argc, argv);
}
