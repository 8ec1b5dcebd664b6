"""A signal handler that raises (KeyboardInterrupt on Ctrl-C) stops a long
call of the module: its exception comes out of the call, never a
KelvraError, and what is left stays sound."""
import os
import signal
import threading
import unittest

import kelvra
from support import ScratchTest, text

DATA = text(512 << 10, seed=61)
BLOCK = 64 << 10


class Interrupt(ScratchTest):
    def interrupted(self, call):
        """Runs call while SIGUSR1, sent every 50 ms, raises
        KeyboardInterrupt; true when it came out of the call."""
        inside = threading.Event()
        done = threading.Event()

        def handler(signum, frame):
            if inside.is_set():
                inside.clear()
                raise KeyboardInterrupt

        def sender():
            while not done.wait(0.05):
                os.kill(os.getpid(), signal.SIGUSR1)

        previous = signal.signal(signal.SIGUSR1, handler)
        thread = threading.Thread(target=sender)
        thread.start()
        try:
            inside.set()
            call()
            inside.clear()
            return False
        except KeyboardInterrupt:
            return True
        finally:
            done.set()
            thread.join()
            signal.signal(signal.SIGUSR1, previous)

    def test_long_calls(self):
        packed = kelvra.compress(DATA, level=0, threads=2, block_size=BLOCK)
        archive = self.path("blocks.kel")
        with open(archive, "wb") as f:
            f.write(packed)
        compressor = kelvra.KelvraCompressor(level=0, threads=1, block_size=BLOCK)
        reader = kelvra.open(archive)

        def write_file():
            with kelvra.open(self.path("written.kel"), "wb", level=0, threads=1, block_size=BLOCK) as f:
                f.write(DATA)

        with open(self.path("data.txt"), "wb") as f:
            f.write(DATA)

        def write_archive():
            with kelvra.Archive(self.path("packed.kel"), "w", level=0, threads=1, block_size=BLOCK) as a:
                a.add(self.path("data.txt"), "data.txt")

        cases = [
            ("compress", lambda: kelvra.compress(DATA, level=0, threads=1, block_size=BLOCK)),
            ("KelvraCompressor.compress", lambda: compressor.compress(DATA)),
            ("file write, ended by with", write_file),
            ("Archive written, ended by with", write_archive),
            ("decompress", lambda: kelvra.decompress(packed)),
            ("file read", lambda: reader.read()),
            ("extractall", lambda: kelvra.Archive(archive).extractall(self.path("out"))),
        ]
        for what, call in cases:
            with self.subTest(call=what):
                if not self.interrupted(call):
                    self.skipTest("%s ended before the signal came" % what)
        # A stopped compressor takes no more; the others go on as before.
        with self.assertRaises(kelvra.KelvraError) as raised:
            compressor.flush()
        self.assertEqual(raised.exception.code, kelvra.Code.CANCELLED)
        self.assertEqual(kelvra.decompress(packed), DATA)
        self.assertEqual(reader.tell() + len(reader.read()), len(DATA))
        reader.seek(0)
        self.assertEqual(reader.read(), DATA)
        reader.close()
        # The stopped packing left no archive and no temporary file.
        self.assertFalse([n for n in os.listdir(self.dir) if n == "packed.kel" or n.startswith(".kelvra.")])
        # The stopped extraction left no file but whole members.
        self.assertIn(os.listdir(self.path("out")), ([], ["-"]))
        if os.listdir(self.path("out")):
            with open(self.path("out", "-"), "rb") as f:
                self.assertEqual(f.read(), DATA)


if __name__ == "__main__":
    unittest.main()
