"""Prints the cases of the end-to-end test files named on the command line,
one unittest name a line (module.Class.case), so that the build registers
each as a ctest entry of its own and ctest runs them side by side. A file
whose cases cannot be listed (it fails to import) is printed as its module
alone: run whole, it reports why."""

import os
import sys
import unittest


def cases(suite):
    for test in suite:
        if isinstance(test, unittest.TestSuite):
            yield from cases(test)
        else:
            yield test.id()


def main():
    directory = os.path.abspath(sys.argv[1])
    sys.path.insert(0, directory)
    os.chdir(directory)
    loader = unittest.TestLoader()
    for module in sys.argv[2:]:
        try:
            names = list(cases(loader.loadTestsFromName(module)))
        except Exception:  # listed whole: the run says what is wrong
            names = []
        if not names or loader.errors or any(n.startswith("unittest.") for n in names):
            loader.errors = []
            print(module)
            continue
        for name in names:
            print(name)


if __name__ == "__main__":
    main()
