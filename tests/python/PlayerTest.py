"""calmora.Player over the built sync.ocx: a lesson on the virtual clock with the simulated engine,
as an iterator and through a handler, errors, saved state, and closing from inside a handler."""
import json
import os
import subprocess
import tempfile
import unittest
from pathlib import Path

import calmora


class PlayerTest(unittest.TestCase):
    # A video asana whose second cue makes the video wait, and a photo asana of two photos.
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        res = Path(self.tmp.name, "res")
        (res / "video").mkdir(parents=True)
        for photo in ("p1.ppm", "p2.ppm"):
            (res / "video" / photo).write_bytes(b"P6 4 3 255\n" + bytes([30, 140, 60]) * 12)
        manifest = {"asanas": [
            {"name": "Trikonasana", "AsanaID": 1, "Disp_Type": "Video", "VideoName": "flow.mpg",
             "cues": [{"Filename": "a1", "Action": "Breathe in", "StartPos": 0, "EndPos": 0, "Filelen": 6},
                      {"Filename": "a2", "Action": "Stretch", "StartPos": 100, "EndPos": 0, "Filelen": 2}]},
            {"name": "Tadasana", "AsanaID": 2, "Disp_Type": "Photo", "VideoName": None,
             "photos": [{"Mp2name": "s", "ImageName": "p1.ppm"}, {"Mp2name": "s", "ImageName": "p2.ppm"}]}]}
        Path(self.tmp.name, "manifest.json").write_text(json.dumps(manifest))
        subprocess.run([Path(os.environ["CALMORA_BIN"], "calmora-catalogue"), "build",
                        Path(self.tmp.name, "manifest.json"), res / "video" / "REZozi.mdb"],
                       check=True, stdout=subprocess.DEVNULL)
        scenario = {"files": {"video/flow.mpg": {"frames": 500, "fps": 25},
                              "sound/mp2/a1.mp2": {"duration_ms": 6000},
                              "sound/mp2/a2.mp2": {"duration_ms": 2000},
                              "sound/mp2/s.mp2": {"duration_ms": 700}}}
        Path(self.tmp.name, "scenario.json").write_text(json.dumps(scenario))
        self.res = str(res)
        self.player = self.new_player()

    def tearDown(self):
        self.player.close()
        self.tmp.cleanup()

    def new_player(self):
        player = calmora.Player(clock="virtual", media="sim:" + str(Path(self.tmp.name, "scenario.json")))
        player.Resourcedir = self.res
        return player

    LESSON = ["0:00.0  Trikonasana: started (video, 2)", '0:00.0  Trikonasana: cue 1 of 2: "Breathe in"',
              "0:04.0  Trikonasana: video waits at frame 100", '0:06.0  Trikonasana: cue 2 of 2: "Stretch"',
              "0:08.0  Trikonasana: VideoEnd", "0:08.0  Tadasana: started (photo, 2)",
              "0:08.0  Tadasana: photo 1 of 2", "0:08.7  Tadasana: photo 2 of 2", "0:09.4  Tadasana: VideoEnd"]

    def test_a_lesson_plays_from_the_iterator_and_from_a_handler_alike(self):
        seen = []
        for name in ("Trikonasana", "Tadasana"):
            self.player.AsanaNaME = name
            self.player.fileOpen()
            for event in self.player.events():
                seen.append(str(event))
                if event.kind == calmora.VIDEO_END:
                    break
        self.assertEqual(seen, self.LESSON)
        self.assertEqual(list(self.player.events()), [], "idle after the last VideoEnd")

        player, heard, refused = self.new_player(), [], []

        def handler(event):
            heard.append(str(event))
            if event.kind == calmora.VIDEO_END and event.asana == "Trikonasana":
                player.AsanaNaME = "Tadasana"
                player.fileOpen()
            elif event.kind == calmora.CUE_STARTED:
                try:
                    player.Pause()
                except calmora.Error as e:
                    refused.append(e.number)

        player.on_event = handler
        player.AsanaNaME = "Trikonasana"
        player.fileOpen()
        self.assertEqual(player.wait_event().kind, calmora.IDLE)
        self.assertEqual(heard, self.LESSON)
        self.assertEqual(refused, [5, 5], "members are not for the handlers of events inside the control")
        player.close()

    def test_failures_raise_the_controls_numbers(self):
        self.player.AsanaNaME = "Nowhere"
        with self.assertRaises(calmora.Error) as caught:
            self.player.Preview()
        self.assertEqual((caught.exception.number, caught.exception.description), (3021, "No current record."))
        self.player.fileOpen()
        self.assertEqual(self.player.wait_event(0).kind, calmora.NOT_FOUND)
        self.player.Resourcedir = self.tmp.name
        with self.assertRaises(calmora.Error) as caught:
            self.player.Ppreview()
        self.assertEqual(caught.exception.number, 3024)
        self.assertIn("REZozi.mdb", caught.exception.description)
        with self.assertRaises(calmora.Error) as caught:
            calmora.Player(clock="virtual", media="vlc")
        self.assertEqual(caught.exception.number, 5)
        with self.assertRaises(ValueError):
            calmora.Player(clock="sundial")
        self.assertEqual(calmora.error_text(3420), "Object invalid or no longer set.")

    def test_saved_state_comes_back(self):
        self.player.AsanaNaME = "Tadasana"
        saved = self.player.save()
        self.assertEqual(saved, {"AsanaNaME": "Tadasana", "Resourcedir": self.res})
        other = calmora.Player(clock="virtual", media="sim")
        self.assertEqual((other.AsanaNaME, other.Resourcedir), ("0", "0"))
        other.load(saved)
        self.assertEqual(other.save(), saved)
        other.close()

    def test_closing_inside_a_handler_ends_the_player_safely(self):
        def handler(event):
            if event.kind == calmora.PHOTO_SHOWN and event.number == 2:
                self.player.close()

        self.player.on_event = handler
        self.player.AsanaNaME = "Tadasana"
        self.player.fileOpen()
        with self.assertRaises(calmora.Error) as caught:
            self.player.wait_event()
        self.assertEqual(caught.exception.number, 3420)
        with self.assertRaises(calmora.Error):
            self.player.AsanaNaME


if __name__ == "__main__":
    unittest.main()
