from ._menus import Menu, MenuProvider, item_class  # noqa: F401

MenuItem = item_class('Thunarx', ('name', 'label', 'tooltip', 'icon', 'sensitive', 'priority', 'menu'),
                      'set_menu', with_separators=False)
