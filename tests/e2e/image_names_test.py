"""The images the build makes, the images the scripts loop over and the profiles in the C++
table are the same list, in the same order. CMake and the scripts read the names from the
text of boards/build_profile.h before anything is compiled; the compiled table (boards.json)
is the truth, so a profile written in a shape the text match misses is caught here.

ORVANE_IMAGES: the build's list (','-separated); ORVANE_ROOT: the source tree."""

import json
import os
import subprocess
import unittest

_MAX_BYTES = 64 * 1024


def compiled_profile_names():
    with open(os.environ["ORVANE_BOARD_FACTS"], "rb") as facts:
        text = facts.read(_MAX_BYTES + 1)
    assert len(text) <= _MAX_BYTES, "board facts larger than %d bytes" % _MAX_BYTES
    # json keeps the order of an object's keys as written, the table's order.
    return list(json.loads(text))


def script_image_names():
    setup = os.path.join(os.environ["ORVANE_ROOT"], "scripts", "lib", "setup.sh")
    done = subprocess.run(
        ["bash", "-c", 'source "$1" && orvane_load_images && printf "%s\\n" "${ORVANE_IMAGES[@]}"',
         "bash", setup], stdin=subprocess.DEVNULL, capture_output=True, timeout=30)
    assert done.returncode == 0, done.stderr.decode(errors="replace")
    return done.stdout.decode().split()


class ImageNames(unittest.TestCase):
    def test_the_build_the_scripts_and_the_table_name_the_same_images(self):
        table = compiled_profile_names()
        self.assertGreater(len(table), 0)
        self.assertEqual(os.environ["ORVANE_IMAGES"].split(","), table)
        self.assertEqual(script_image_names(), table)


if __name__ == "__main__":
    unittest.main()
