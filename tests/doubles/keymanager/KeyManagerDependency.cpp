// A library that a variant of the test key-manager library imports from its own folder,
// as a maker's library may import its own helpers.
extern "C" __declspec(dllexport) int KeyManagerDependency()
{
    return 1;
}
