from ._menus import Menu, MenuProvider, item_class  # noqa: F401

MenuItem = item_class('Nautilus', ('name', 'label', 'tip', 'icon', 'sensitive', 'priority', 'menu'),
                      'set_submenu', with_separators=False)
