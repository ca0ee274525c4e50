"""With PART=i/n in the environment, a test module that imports `load_tests` from
here runs only the i-th of n shares of its tests, dealt round by round in the
order of their names: n runs side by side together run every test once."""
import os
import unittest


def load_tests(loader, tests, pattern):
    part = os.environ.get("PART")
    if not part:
        return tests
    index, count = (int(n) for n in part.split("/"))
    flat = []
    stack = [tests]
    while stack:
        for test in stack.pop():
            (stack if isinstance(test, unittest.TestSuite) else flat).append(test)
    chosen = sorted(flat, key=lambda t: t.id())[index - 1::count]
    return unittest.TestSuite(chosen)
