/* A DLL that the Wine tests build and then leave out: the program that needs it cannot load. */

__declspec (dllexport) int zemMissingFunction (void)
{
    return 1;
}
