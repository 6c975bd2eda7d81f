#!/usr/bin/env python3
"""The player control in a PyQt6 window: its surface, Pause / Resume / Stop, and a status line that
follows the lesson events; each asana starts when the one before has ended.

    qt_player.py [--sim] [--grab PNG] RESOURCEDIR [ASANA...]

Without names it plays RESOURCEDIR/lesson.txt. --sim: the simulated engine. --grab: saves the
control's surface as a picture half a second after the first photo or cue shows, then quits.
"""
import argparse
import sys
from pathlib import Path

from PyQt6.QtCore import QTimer
from PyQt6.QtWidgets import QApplication, QHBoxLayout, QLabel, QPushButton, QVBoxLayout, QWidget

import calmora

parser = argparse.ArgumentParser()
parser.add_argument("--sim", action="store_true")
parser.add_argument("--grab")
parser.add_argument("folder")
parser.add_argument("names", nargs="*")
args = parser.parse_args()
names = args.names or [n for n in Path(args.folder, "lesson.txt").read_text().splitlines() if n.strip()]

app = QApplication(sys.argv)
window = QWidget()
window.setWindowTitle("Calmora from Python")
holder = QWidget()  # the control's 352x288 surface goes in here
holder.setFixedSize(352, 288)
status = QLabel("Starting")
buttons = QHBoxLayout()
layout = QVBoxLayout(window)
layout.addWidget(holder)
layout.addWidget(status)
layout.addLayout(buttons)

player = calmora.Player(qt_parent=holder, media="sim" if args.sim else None)
player.Resourcedir = args.folder
for label, member in (("Pause", player.Pause), ("Resume", player.Start), ("Stop", player.StopPlay)):
    button = QPushButton(label)
    button.clicked.connect(member)
    buttons.addWidget(button)
lesson = iter(names)


def play_next():
    name = next(lesson, None)
    if name is None:
        status.setText("The lesson is over")
        return
    player.AsanaNaME = name
    player.fileOpen()


def grab():
    ok = holder.grab().save(args.grab)
    app.exit(0 if ok else 1)


def on_event(event):
    # Called from inside the control: only VideoEnd's handler may call the player's members.
    status.setText(str(event))
    if event.kind == calmora.VIDEO_END:
        play_next()
    elif args.grab and event.kind in (calmora.PHOTO_SHOWN, calmora.CUE_STARTED) and not grab.started:
        grab.started = True
        QTimer.singleShot(500, grab)


grab.started = False
player.on_event = on_event
window.show()
QTimer.singleShot(0, play_next)
if args.grab:
    QTimer.singleShot(30000, lambda: app.exit(3))  # nothing showed
status_code = app.exec()
player.close()
sys.exit(status_code)
