import unittest

from invoke import RunnerTest


class DispatcherTest(RunnerTest):
    def test_unknown_names_are_not_found(self):
        r = self.runner()
        for name in ["nope", "", "KEYS_LOCAL_ID "]:
            self.assertEqual(r.err(name, {}), "Command %s not found" % name)


if __name__ == "__main__":
    unittest.main()
