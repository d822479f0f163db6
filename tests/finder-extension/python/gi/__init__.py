# A stand-in for PyGObject with just what the file managers' Python loaders
# give a menu module: enough to load one outside the file manager and look at
# the menu items it makes.

required_versions = {}


def require_version(namespace, version):
    required_versions[namespace] = version
