# Builds the package from this tree's engine sources with Debian's setuptools and pybind11:
#   python3 -m pip install --no-build-isolation ./python
import glob
import os

from pybind11.setup_helpers import Pybind11Extension
from setuptools import setup

here = os.path.dirname(os.path.abspath(__file__))
root = os.path.dirname(here)
engine = sorted(glob.glob(os.path.join(root, "engine", "*.cpp")))

setup(
    name="chess_rules",
    version="0.1.0",
    description="A chess rules engine: legal moves, SAN and UCI, FEN, game states and PGN",
    license="MIT",
    python_requires=">=3.7",
    packages=["chess_rules"],
    package_dir={"chess_rules": os.path.join(here, "chess_rules")},
    extras_require={"dask": ["dask[bag]", "distributed", "numpy", "pandas"]},
    ext_modules=[
        Pybind11Extension(
            "chess_rules._core",
            [os.path.join(here, "chess_rules.cpp"), os.path.join(here, "pgn_scan.cpp")] + engine,
            include_dirs=[root, os.path.join(root, "engine")],
            cxx_std=17,
        )
    ],
    zip_safe=False,
)
