import unittest
import kelvra

class Smoke(unittest.TestCase):
    def test_round_trip(self):
        for v in kelvra.VARIANTS:
            a = kelvra.compress(b"hello world\n" * 10, variant=v)
            self.assertEqual(kelvra.decompress(a), b"hello world\n" * 10)
