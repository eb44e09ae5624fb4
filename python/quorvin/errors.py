"""What can go wrong, one exception class for each result of the protocol."""


class QuorvinError(Exception):
    """A request that was not done: `result` is the protocol's word,
    `why` one sentence for a person, `fields` the answer's other fields."""

    result = "failed"

    def __init__(self, why, fields=None):
        super().__init__(why)
        self.why = why
        self.fields = dict(fields or {})


class Refused(QuorvinError):
    """Nothing was done: a set point that is no number, no module to send
    it to, no program of that name, nothing to wait for..."""

    result = "refused"


class Busy(QuorvinError):
    """Another Set ran for 10 s: nothing was sent."""

    result = "busy"


class NotReached(QuorvinError):
    """A frame of the set point could not be written: the module may not
    have it."""

    result = "not_reached"


class BadRequest(QuorvinError):
    """The program did not understand the request (another version)."""

    result = "bad_request"


class NoSuchModule(QuorvinError):
    """No Quorvin runs the module: no socket, or nothing answers on it."""

    result = "no_such_module"


class NoPermission(QuorvinError):
    """This user may not use the module's socket."""

    result = "no_permission"


class Timeout(QuorvinError, TimeoutError):
    """The readings did not settle in the time given; `last_reading_c` is
    sensor 1's last whole reading (None when none came)."""

    result = "timeout"

    @property
    def last_reading_c(self):
        return self.fields.get("last_reading_c")


class Interrupted(QuorvinError):
    """Someone else sent a set point while this one waited; `by` names
    them as the record does ("window", "quorvinctl:alice",
    "program:culture", "mqtt")."""

    result = "interrupted"

    @property
    def by(self):
        return self.fields.get("by")

    @property
    def new_set_point_c(self):
        return self.fields.get("new_set_point_c")


class Closing(QuorvinError):
    """Quorvin was stopped while the request waited or ran: a set point may
    not have been sent, or not to its end."""

    result = "closing"


class TooManyConnections(QuorvinError):
    """Every connection Quorvin takes was open: try again."""

    result = "too_many_connections"


class NotSettled(QuorvinError):
    """A Quorvin older than this client sent the set point and answered at
    once, without waiting for the readings: nothing says they settled."""

    result = "not_settled"


BY_RESULT = {
    cls.result: cls
    for cls in (Refused, Busy, NotReached, BadRequest, NoSuchModule, NoPermission, Timeout,
                Interrupted, Closing, TooManyConnections)
}
