// imports_version <file>: a program that imports version.dll directly, as Concierge.exe
// once did. Exit code 0 when version.dll gave the file's version information size,
// 3 when it gave none (the planted copy gives none).
#include <windows.h>

int main(int argc, char** argv)
{
    DWORD dwHandle = 0;
    return argc > 1 && GetFileVersionInfoSizeA(argv[1], &dwHandle) > 0 ? 0 : 3;
}
