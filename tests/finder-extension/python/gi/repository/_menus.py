# The menu classes of the file managers' extension libraries, each with the
# properties and methods its library has: a wrong name fails as it would in
# the file manager.


class MenuItem:
    properties = ()
    submenu_method = None

    def __init__(self, **properties):
        for name in properties:
            if name not in self.properties:
                raise TypeError('%s has no property %r' % (type(self).__name__, name))
        self.props = dict(properties)
        self.separator = False
        self.submenu = None
        self.handlers = []

    def connect(self, signal, handler, *data):
        if signal != 'activate':
            raise TypeError('unknown signal %r' % signal)
        self.handlers.append((handler, data))

    def activate(self):
        for handler, data in self.handlers:
            handler(self, *data)

    def _attach(self, menu):
        if not isinstance(menu, Menu):
            raise TypeError('not a menu')
        self.submenu = menu


class Menu:

    def __init__(self):
        self.items = []

    def append_item(self, item):
        if not isinstance(item, MenuItem):
            raise TypeError('not a menu item')
        self.items.append(item)


class MenuProvider:
    pass


def item_class(namespace, properties, submenu_method, with_separators):
    cls = type(namespace + 'MenuItem', (MenuItem,), {'properties': properties})
    setattr(cls, submenu_method, MenuItem._attach)
    if with_separators:
        def new_separator(name):
            item = cls(name=name)
            item.separator = True
            return item
        cls.new_separator = staticmethod(new_separator)
    return cls
