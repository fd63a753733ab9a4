"""The study tools of the W study: ws_sweep (runs, their records and the
study's tables), ws_plot (figures), and for notebooks:

    import wstudy
    study = wstudy.load_study("runs-alpha")     # a Study: record and DataFrames
    study = wstudy.sweep("rscan", ["0.50", "0.75"], pick=True, out="runs-alpha")

wstudy.sweep is the module of ws_sweep, callable as the API's sweep
(wstudy.study.sweep). Nothing is imported until it is used: the tools need
no pandas, and the API imports it when it reads a table. doc/api.md has
the details."""

from __future__ import annotations

import importlib
import types
from typing import TYPE_CHECKING, Any

if TYPE_CHECKING:
    from .study import Study, StudyError, SweepError, load_study

__all__ = ["Study", "StudyError", "SweepError", "load_study", "sweep"]
_FROM_STUDY = ("Study", "StudyError", "SweepError", "load_study")


class _SweepModule(types.ModuleType):
    """wstudy.sweep: the module of ws_sweep, which also runs a sweep when
    called, as wstudy.study.sweep does."""

    def __call__(self, *args: Any, **kw: Any) -> Study:
        from .study import sweep
        return sweep(*args, **kw)


def __getattr__(name: str) -> Any:
    if name == "sweep":
        module = importlib.import_module(f"{__name__}.sweep")
        module.__class__ = _SweepModule
        return module
    if name in _FROM_STUDY:
        return getattr(importlib.import_module(f"{__name__}.study"), name)
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")


def __dir__() -> list[str]:
    return sorted(set(globals()) | set(__all__))
