/* Needs zem-missing.dll, which is never put beside it: Windows' loader ends it before main with
   STATUS_DLL_NOT_FOUND (0xC0000135) as its exit code. */

__declspec (dllimport) int zemMissingFunction (void);

int main (void)
{
    return zemMissingFunction();
}
