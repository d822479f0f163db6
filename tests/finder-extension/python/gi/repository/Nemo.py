from ._menus import Menu, MenuProvider, item_class  # noqa: F401

MenuItem = item_class('Nemo', ('name', 'label', 'tip', 'icon', 'sensitive', 'priority', 'menu', 'separator'),
                      'set_submenu', with_separators=True)


class NameAndDescProvider:
    pass
