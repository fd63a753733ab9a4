"""The two kinds of failure of the tools, each ending with one line."""


class UsageError(Exception):
    """A bad option, value or path: the command cannot start (status 2)."""


class Refused(Exception):
    """A file that cannot be used, with the reason (status 1)."""
