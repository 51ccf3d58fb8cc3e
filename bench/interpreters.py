"""Record streams parsed in several isolated interpreters at once, each with its
own lock, on threads of one process: how a host parses many files on every core;
and the same in as many processes, which share nothing but the machine, for the
bound the machine itself sets.

Each interpreter is made once, imports the package and keeps its own copy of a
stream; a timed pass hands every interpreter its parse on a thread of its own
and waits for all of them. The serial pass it is compared with runs the same
parses in the same interpreters, one after another: a fresh interpreter's
allocator hands its arenas back after every parse and faults them in again on
the next (a fifth of the parse's time here), which a long-running main
interpreter, whose arenas are rarely all empty, mostly does not.
"""

from __future__ import annotations

import contextlib
import gc
import multiprocessing
import sys
import weakref
from concurrent import interpreters
from concurrent.futures import ThreadPoolExecutor

__all__ = ["Parsers", "ProcessParsers"]

# What the interpreter of this module was given, when it runs in a worker.
_stream = None


def _load(data: bytes, names: list[str], schema: list[tuple[str, ...]]) -> None:
    """In a worker: keep the stream, with its layouts shared as in the main interpreter."""
    global _stream
    interned: dict = {}
    _stream = (data, names, [interned.setdefault(fields, fields) for fields in schema])
    # As in the main interpreter while the harness times: garbage is no cost of a parse.
    gc.disable()


def parse(data: bytes, names: list[str], schema) -> list:
    """Every value of the stream, one FastBinaryReader call a field."""
    from bench.workloads import parse_record_stream
    from tolvern_fast import FastBinaryReader

    return parse_record_stream(FastBinaryReader(data, names), len(schema), schema)


def _parse_loaded(keep: bool):
    values = parse(*_stream)
    return values if keep else len(values)


class Parsers:
    """``n`` isolated interpreters, each holding the stream ``(data, names, schema)``."""

    def __init__(self, n: int, data: bytes, names: list[str], schema: list[tuple[str, ...]]):
        self._interpreters = [interpreters.create() for _ in range(n)]
        self._threads = ThreadPoolExecutor(n)
        # Closed when the last case using them is gone, or at exit.
        weakref.finalize(self, Parsers._close, self._interpreters, self._threads)
        for interpreter in self._interpreters:
            # A new interpreter starts with the path of the process's configuration.
            interpreter.exec(f"import sys; sys.path[:] = {sys.path!r}")
            interpreter.call(_load, data, names, schema)

    def _each(self, keep: bool) -> list:
        calls = [self._threads.submit(i.call, _parse_loaded, keep) for i in self._interpreters]
        return [call.result() for call in calls]

    def parse_all(self) -> list[int]:
        """Every interpreter parses its stream, all at once; the count of values of each."""
        return self._each(False)

    def parse_in_turn(self, count: int | None = None) -> list[int]:
        """The first ``count`` interpreters (all by default) parse their streams one after another."""
        return [i.call(_parse_loaded, False) for i in self._interpreters[:count]]

    def values(self) -> list[list]:
        """The values every interpreter's parse gives (sent back, so not for timing)."""
        return self._each(True)

    @staticmethod
    def _close(workers, threads) -> None:
        threads.shutdown()
        for interpreter in workers:
            interpreter.close()


def _serve(connection, data: bytes, names: list[str], schema: list[tuple[str, ...]]) -> None:
    """In a worker process: parse the stream each time asked (True to send the values back)."""
    _load(data, names, schema)
    while (keep := connection.recv()) is not None:
        connection.send(_parse_loaded(keep))


class ProcessParsers:
    """``n`` processes, each holding the stream: the interface of Parsers."""

    def __init__(self, n: int, data: bytes, names: list[str], schema: list[tuple[str, ...]]):
        context = multiprocessing.get_context("forkserver")
        self._connections, processes = [], []
        for _ in range(n):
            ours, theirs = context.Pipe()
            processes.append(context.Process(target=_serve, args=(theirs, data, names, schema), daemon=True))
            processes[-1].start()
            self._connections.append(ours)
        weakref.finalize(self, ProcessParsers._close, self._connections, processes)

    def _each(self, keep: bool, connections) -> list:
        for connection in connections:
            connection.send(keep)
        return [connection.recv() for connection in connections]

    def parse_all(self) -> list[int]:
        return self._each(False, self._connections)

    def parse_in_turn(self, count: int | None = None) -> list[int]:
        return [self._each(False, [c])[0] for c in self._connections[:count]]

    def values(self) -> list[list]:
        return self._each(True, self._connections)

    @staticmethod
    def _close(connections, processes) -> None:
        for connection in connections:
            # At exit, multiprocessing may have stopped its daemonic workers first.
            with contextlib.suppress(OSError):
                connection.send(None)
        for process in processes:
            process.join()
