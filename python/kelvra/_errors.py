"""The exception of the kelvra package and the library's codes it carries."""
import enum


class Code(enum.IntEnum):
    """What went wrong, as the library tells it (the numbers of kelvra_c.h)."""
    OK = 0
    NOT_FOUND = 1          # a file could not be opened or created
    NOT_ARCHIVE = 2        # not an archive of this variant
    CORRUPTION = 3         # a damaged archive
    IO_ERROR = 4           # a read or write failed
    OUT_OF_MEMORY = 5      # the tables of the level could not be had
    EXISTS = 6             # a file to be created already exists
    INPUT_CHANGED = 7      # an input changed while it was being packed
    INVALID_ARGUMENT = 8   # a call that cannot be carried out as asked
    CANCELLED = 9          # the run was stopped by its caller
    WRONG_WORD_LIST = 10   # the archive was made with another word list
    INTERNAL = 11          # a fault of the library itself
    NOT_RESTORED = 12      # extraction wrote every member it could, but not all


class KelvraError(Exception):
    """A failure of the library: str() is its message (the programs' text),
    .code its Code; .not_restored the members an extraction did not write."""

    def __init__(self, message, code=Code.INVALID_ARGUMENT, not_restored=()):
        super().__init__(message)
        try:
            self.code = Code(code)
        except ValueError:
            self.code = code
        # NOT_RESTORED: the names of the members extraction did not write.
        self.not_restored = list(not_restored)

    def __reduce__(self):
        # Pickled with its code (a failure in a worker process reaches the
        # caller so: multiprocessing, Dask).
        return (type(self), (self.args[0], int(self.code), self.not_restored))

    @property
    def message(self):
        return self.args[0]
