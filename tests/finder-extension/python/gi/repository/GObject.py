class GObject:

    def __init__(self):
        pass
