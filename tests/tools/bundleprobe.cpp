// Test-only program that prints what it finds of its own bundle: the bundle's
// folder, its name, and the path of the resource named on the command line
// ("none" when there is no such resource). The bundle tests run copies of it
// from inside moved bundles.

#include "platform/foundation/Bundle.hpp"

#include <iostream>

int main(int argc, char** argv)
{
    const platform::Bundle& bundle = platform::Bundle::main();
    std::cout << bundle.path() << "\n" << bundle.name() << "\n";
    if (argc > 1)
        std::cout << bundle.pathForResource(argv[1], "").value_or("none") << "\n";
    return 0;
}
