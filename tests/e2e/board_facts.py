"""The board description of each image, as the build writes it from the C++ table
(ORVANE_BOARD_FACTS, a JSON file): the tests take pins and layouts from there rather than keep
copies of their own."""

import json
import os

_MAX_BYTES = 64 * 1024


def board_of(image):
    """The description of `image` (a dict with outputPins, outputSetupOrder, i2c,
    sensorAddress, layout, pressureUnit, link and consoleBaud)."""
    path = os.environ.get("ORVANE_BOARD_FACTS", "")
    if not path:
        raise RuntimeError("ORVANE_BOARD_FACTS names no board facts file")
    with open(path, "rb") as facts:
        text = facts.read(_MAX_BYTES + 1)
    if len(text) > _MAX_BYTES:
        raise RuntimeError("%s: larger than %d bytes" % (path, _MAX_BYTES))
    boards = json.loads(text)
    if image not in boards:
        raise RuntimeError("%s: no board named %r" % (path, image))
    return boards[image]
