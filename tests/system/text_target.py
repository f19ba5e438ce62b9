"""A text window for the desktop tests in another toolkit than text_target.c, with the same protocol:
it takes the focus, writes its whole text to the file named by the first argument every time the text
changes (through a temporary file and a rename, so a reader never sees half a text), writes its X
window id in decimal to the file named by the second argument once it is shown, and takes the third
argument as its title. The toolkit is the fourth argument: "qt5" (a QPlainTextEdit) or "gtk4" (a
GtkTextView)."""

import os
import sys


def write_whole(path, text):
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(text.encode("utf-8"))
    os.replace(tmp, path)


def run_qt5(text_file, id_file, title):
    from PyQt5.QtCore import QTimer
    from PyQt5.QtWidgets import QApplication, QPlainTextEdit

    app = QApplication([sys.argv[0], "-platform", "xcb"])
    view = QPlainTextEdit()
    view.setWindowTitle(title)
    view.resize(400, 200)
    view.textChanged.connect(lambda: write_whole(text_file, view.toPlainText()))
    view.show()
    view.activateWindow()
    view.setFocus()

    def shown():
        if view.isVisible() and view.windowHandle() is not None and view.windowHandle().isExposed():
            write_whole(id_file, str(int(view.winId())))
        else:
            QTimer.singleShot(20, shown)

    QTimer.singleShot(0, shown)
    return app.exec_()


def run_gtk4(text_file, id_file, title):
    import gi

    gi.require_version("Gtk", "4.0")
    gi.require_version("GdkX11", "4.0")
    from gi.repository import GdkX11, GLib, Gtk

    loop = GLib.MainLoop()
    window = Gtk.Window(title=title, default_width=400, default_height=200)
    view = Gtk.TextView()
    window.set_child(view)
    buffer = view.get_buffer()

    def changed(buf):
        write_whole(text_file, buf.get_text(buf.get_start_iter(), buf.get_end_iter(), False))

    def mapped(widget):
        surface = widget.get_surface()
        if isinstance(surface, GdkX11.X11Surface):
            write_whole(id_file, str(surface.get_xid()))

    buffer.connect("changed", changed)
    window.connect("map", mapped)
    window.connect("close-request", lambda w: loop.quit() or False)
    window.present()
    view.grab_focus()
    loop.run()
    return 0


def main():
    if len(sys.argv) < 5:
        return 2
    text_file, id_file, title, toolkit = sys.argv[1:5]
    if toolkit == "qt5":
        return run_qt5(text_file, id_file, title)
    if toolkit == "gtk4":
        os.environ.setdefault("GDK_BACKEND", "x11")
        return run_gtk4(text_file, id_file, title)
    return 2


if __name__ == "__main__":
    sys.exit(main())
