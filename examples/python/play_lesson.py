#!/usr/bin/env python3
"""Plays a lesson headless and prints each lesson event: play_lesson.py [--sim] RESOURCEDIR [ASANA...]

Without names it plays RESOURCEDIR/lesson.txt; --sim: the simulated engine on the virtual clock."""
import sys
from pathlib import Path

import calmora

args = sys.argv[1:]
sim = args[:1] == ["--sim"]
folder, *names = args[sim:]
names = names or [n for n in Path(folder, "lesson.txt").read_text().splitlines() if n.strip()]
player = calmora.Player(clock="virtual" if sim else "real", media="sim" if sim else None)
player.Resourcedir = folder
for name in names:
    player.AsanaNaME = name
    player.fileOpen()
    for event in player.events():
        print(event, flush=True)
        if event.kind == calmora.VIDEO_END:
            break
    else:
        sys.exit(f"{name}: the lesson stopped before its VideoEnd")
player.close()
