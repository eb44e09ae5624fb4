"""Durations as Quorvin's program files and quorvinctl write them."""

import re

_FORM = re.compile(r"^(?:([0-9]+)d)?(?:([0-9]+)h)?(?:([0-9]+)min)?(?:([0-9]+)s)?$")
_UNITS = (86400, 3600, 60, 1)
LONGEST_S = 365 * 86400


def parse_duration(value):
    """Seconds from a duration: a number of seconds (int or float, from 0)
    as it is, or a text of whole numbers with units from the largest down,
    each at most once ("90s", "5min", "1h30min", "2d"; "0" for none).
    Raises ValueError for anything else."""
    if isinstance(value, bool):
        raise ValueError(f"{value!r} is not a duration")
    if isinstance(value, (int, float)):
        if not value >= 0 or value > LONGEST_S:
            raise ValueError(f"{value!r} is not a duration from 0 to {LONGEST_S} s")
        return float(value)
    if not isinstance(value, str):
        raise ValueError(f"{value!r} is not a duration")
    if value == "0":
        return 0.0
    match = _FORM.match(value)
    if not value or not match:
        raise ValueError(f"{value!r} is not a duration (such as 90s, 5min, 1h30min, 2d)")
    total = 0
    for part, unit in zip(match.groups(), _UNITS):
        if part is None:
            continue
        if len(part) > 9:
            raise ValueError(f"{value!r} is too long a duration")
        total += int(part) * unit
    if total <= 0 or total > LONGEST_S:
        raise ValueError(f"{value!r} is not a duration above 0 and at most a year")
    return float(total)
