"""What the build writes out for the tests, so they keep no copies of their own: the board
description of each image from the C++ table (ORVANE_BOARD_FACTS, a JSON file) and, beside it,
the line the host node announces its port with (host-node.json)."""

import json
import os
import re

_MAX_BYTES = 64 * 1024


def _facts_path():
    path = os.environ.get("ORVANE_BOARD_FACTS", "")
    if not path:
        raise RuntimeError("ORVANE_BOARD_FACTS names no board facts file")
    return path


def _read_json(path):
    with open(path, "rb") as facts:
        text = facts.read(_MAX_BYTES + 1)
    if len(text) > _MAX_BYTES:
        raise RuntimeError("%s: larger than %d bytes" % (path, _MAX_BYTES))
    return json.loads(text)


def board_of(image):
    """The description of `image` (a dict with outputPins, outputSetupOrder, i2c,
    sensorAddress, layout, pressureUnit and link)."""
    path = _facts_path()
    boards = _read_json(path)
    if image not in boards:
        raise RuntimeError("%s: no board named %r" % (path, image))
    return boards[image]


class ListeningLine:
    """The host node's listening line: `match(line)` gives a match object or None, and
    `group(match, name)` its bdAddress, address or port as text."""

    def __init__(self, pattern, groups):
        self._pattern = re.compile(pattern.encode())
        self._groups = {name: index + 1 for index, name in enumerate(groups)}

    def match(self, line):
        return self._pattern.match(line)

    def group(self, match, name):
        return match.group(self._groups[name]).decode()


def listening_line():
    path = os.path.join(os.path.dirname(_facts_path()), "host-node.json")
    facts = _read_json(path)["listeningLine"]
    return ListeningLine(facts["pattern"], facts["groups"])
