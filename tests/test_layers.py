#!/usr/bin/env python3
"""The libraries' layers as the sources and the built programs draw them.

  test_layers.py SRC QT_INCLUDE_DIR WIDGET_PROGRAM BIN...

- Includes: no file of the widget-free folders (util, store, records,
  richtext, exchange, sync) includes a header of a widget folder (contacts/,
  editing/, envelopes/, app/, widgets/) or a header of Qt Widgets (the names
  in QT_INCLUDE_DIR/QtWidgets that QtCore and QtGui do not have too).
- Programs: no BIN (the command-line tools, and programs that link nothing
  but one widget-free library each, linked with every library of its link
  line kept) needs libQt6Widgets; WIDGET_PROGRAM (the program) does, which
  shows that the check sees it.
"""
import os
import re
import subprocess
import sys
import unittest

SRC = QT_INCLUDE = WIDGET_PROGRAM = None
BINARIES = []

WIDGET_FREE = ("util", "store", "records", "richtext", "exchange", "sync")
WIDGET_FOLDERS = ("contacts", "editing", "envelopes", "app", "widgets")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def widget_headers():
    """The headers only Qt Widgets has."""
    def names(module):
        return set(os.listdir(os.path.join(QT_INCLUDE, module)))
    return names("QtWidgets") - names("QtCore") - names("QtGui")


def offending(path, line, widgets):
    """Why an include line breaks the layering, or None."""
    m = INCLUDE.match(line)
    if not m:
        return None
    name = m.group(2).strip()
    first = name.split("/", 1)[0]
    if first in WIDGET_FOLDERS and "/" in name:
        # The generated version header sits in the build tree, not in src/app.
        if name != "app/version.h":
            return "names the widget folder %s/" % first
    if first == "QtWidgets":
        return "includes Qt Widgets"
    if "/" not in name and name in widgets:
        return "includes the Qt Widgets header %s" % name
    return None


def layer_problems(src, widgets):
    problems = []
    for folder in WIDGET_FREE:
        top = os.path.join(src, folder)
        for d, _, files in os.walk(top):
            for f in sorted(files):
                if not f.endswith((".h", ".cpp", ".in")):
                    continue
                path = os.path.join(d, f)
                with open(path, encoding="utf-8", errors="replace") as text:
                    for number, line in enumerate(text, 1):
                        why = offending(path, line, widgets)
                        if why:
                            problems.append("%s:%d %s" % (os.path.relpath(path, src), number, why))
    return problems


def needed(binary):
    """The shared libraries a program names (its NEEDED entries)."""
    out = subprocess.run(["readelf", "-d", binary], capture_output=True, text=True, check=True).stdout
    return re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", out)


class Layers(unittest.TestCase):
    def test_the_check_knows_the_widget_headers(self):
        widgets = widget_headers()
        for name in ("QWidget", "QApplication", "QStyle", "QLineEdit", "qwidget.h"):
            self.assertIn(name, widgets)
        for name in ("QAction", "QFont", "QTextDocument", "QGuiApplication", "QString"):
            self.assertNotIn(name, widgets)

    def test_the_check_finds_what_breaks_the_layering(self):
        widgets = widget_headers()
        bad = ('#include "contacts/datagrid.h"', '#include "widgets/icons.h"', "#include <QWidget>",
               "  #  include <QApplication>", "#include <QtWidgets/QLabel>", "#include <QtWidgets>",
               '#include "editing/frmnote.h"')
        good = ('#include "records/contactlist.h"', '#include "richtext/rtf.h"', "#include <QTextDocument>",
                "#include <QAction>", '#include "app/version.h"', "// #include <QWidget> no longer")
        for line in bad:
            self.assertIsNotNone(offending("x.cpp", line, widgets), line)
        for line in good:
            self.assertIsNone(offending("x.cpp", line, widgets), line)

    def test_widget_free_folders_include_no_widgets(self):
        for folder in WIDGET_FREE:
            self.assertTrue(os.path.isdir(os.path.join(SRC, folder)), folder)
        problems = layer_problems(SRC, widget_headers())
        self.assertEqual(problems, [], "\n" + "\n".join(problems))

    def test_the_check_sees_widgets_where_they_are(self):
        self.assertTrue(any(l.startswith("libQt6Widgets") for l in needed(WIDGET_PROGRAM)))

    def test_programs_need_no_widgets(self):
        self.assertTrue(BINARIES)
        for binary in BINARIES:
            libraries = needed(binary)
            self.assertTrue(any(l.startswith("libQt6Core") for l in libraries), (binary, libraries))
            widgets = [l for l in libraries if l.startswith("libQt6Widgets")]
            self.assertEqual(widgets, [], os.path.basename(binary))


if __name__ == "__main__":
    SRC, QT_INCLUDE, WIDGET_PROGRAM, *BINARIES = sys.argv[1:]
    unittest.main(argv=sys.argv[:1], verbosity=2)
