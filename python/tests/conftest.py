import os
import subprocess

import pytest


@pytest.fixture
def pgn_program():
    """Runs the pgn program of this build (CHESS_PGN_PROGRAM) and gives what it writes. Not with
    the runtime the interpreter was given ahead of it: the program brings its own."""
    program = os.environ.get("CHESS_PGN_PROGRAM")
    if not program:
        pytest.skip("CHESS_PGN_PROGRAM names no pgn program")
    environment = {name: value for name, value in os.environ.items() if name != "LD_PRELOAD"}

    def run(*arguments, codes=(0,)):
        """What the program writes, with one of the exit `codes` (1 says it met bad games)."""
        done = subprocess.run([program, *map(str, arguments)], capture_output=True, text=True, env=environment)
        if done.returncode not in codes:
            raise subprocess.CalledProcessError(done.returncode, done.args, done.stdout, done.stderr)
        return done.stdout

    return run
