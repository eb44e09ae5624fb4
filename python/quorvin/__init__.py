"""Quorvin's control socket from Python: a lab script's client.

    from quorvin import Module

    bath = Module("bath")            # Module() is the default module
    print(bath.status()["sensors"][0]["celsius"])
    bath.set(37.0, within=0.1, hold="5min", timeout="1h")   # returns once settled
    for status in bath.watch():      # a status at once, then one per change
        ...

Standard library only; it speaks the socket's protocol (version 1), as
quorvinctl does, and finds the module's socket the same way.
"""

__version__ = "2.1.0"

from quorvin.client import Module, socket_candidates
from quorvin.durations import parse_duration
from quorvin.errors import (
    BadRequest,
    Busy,
    Closing,
    Interrupted,
    NoPermission,
    NoSuchModule,
    NotReached,
    NotSettled,
    QuorvinError,
    Refused,
    Timeout,
    TooManyConnections,
)

__all__ = [
    "BadRequest",
    "Busy",
    "Closing",
    "Interrupted",
    "Module",
    "NoPermission",
    "NoSuchModule",
    "NotReached",
    "NotSettled",
    "QuorvinError",
    "Refused",
    "Timeout",
    "TooManyConnections",
    "parse_duration",
    "socket_candidates",
]
