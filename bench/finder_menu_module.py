# Times what a file manager waits for when it asks our Python module for the
# menu of a selection: the module runs TarnwellFinder --menu and builds the
# items. Prints the mean milliseconds of one call.
#
# finder_menu_module.py STAND_IN_GI_FOLDER MODULE ROUNDS PATH...

import importlib.util
import sys
import time

sys.path.insert(0, sys.argv[1])
from gi.repository import Nautilus  # noqa: E402


class Location:
    def __init__(self, path):
        self.path = path

    def get_path(self):
        return self.path


class FileInfo:
    def __init__(self, path):
        self.location = Location(path)

    def get_location(self):
        return self.location


found = importlib.util.spec_from_file_location('tarnwell_menu', sys.argv[2])
module = importlib.util.module_from_spec(found)
found.loader.exec_module(module)
provider = module.TarnwellMenuProvider()
files = [FileInfo(path) for path in sys.argv[4:]]
rounds = int(sys.argv[3])
provider.get_file_items(files)  # once before timing, as the file manager has it loaded
start = time.perf_counter()
for _ in range(rounds):
    items = provider.get_file_items(files)
    assert len(items) == 1
print('%.3f' % ((time.perf_counter() - start) * 1000 / rounds))
