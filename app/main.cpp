/*
 * Hands the command line to runApplication and returns its exit code.
 */
#include "startup.h"

int main(int argc, char **argv)
{
    return tovaro::runApplication(argc, argv);
}
