#!/usr/bin/env python3
"""The table of scripts/bench-peers made from raw samples as the runner writes them: what
each wrapper's cells say, and the goals' verdicts."""
import importlib.machinery
import importlib.util
import os
import unittest

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
_loader = importlib.machinery.SourceFileLoader("bench_peers", os.path.join(TOP, "scripts", "bench-peers"))
_spec = importlib.util.spec_from_loader("bench_peers", _loader)
bench = importlib.util.module_from_spec(_spec)
_loader.exec_module(bench)

MB = 1048576


def peer(label, start, stop, hook, restart, wrapper, jvm, stop_end=None, errors=()):
    return {"label": label, "start": start, "stop": stop, "stopProcessEnd": stop_end or [s or 900 for s in stop],
            "hook": hook, "restart": restart, "wrapperPrivate": [w * MB for w in wrapper],
            "jvmPrivate": [j * MB for j in jvm], "errors": list(errors), "serviceExitCodes": ["0x0"]}


def healthy():
    return [peer("tarvo", [800, 900], [400, 500], [True, True], [800, 900], [4, 5], [50, 52]),
            peer("nssm", [3500, 3600], [550, 560], [True, True], [3000, 3100], [10, 10], [54, 56]),
            peer("procrun", [3800, 3900], [600, 700], [True, True], [4000, 4100], [60, 62], [60, 62])]


def table(peers, missing=None, installs=None, removals=None):
    installs = installs or {p["label"]: "installed" for p in peers}
    raw = {"rounds": 2, "restartWaitMs": 10000, "peers": peers}
    result = bench.figures(raw, installs, missing or {}, removals or {})
    return result, bench.build_table(result, 2, 10)


def cells(text, figure):
    """The cells of a figure's row, split at the column starts of the header."""
    lines = text.splitlines()
    header = next(l for l in lines if l.startswith("figure"))
    starts = [header.index(label) for label in ("tarvo", "nssm", "procrun")]
    line = next(l for l in lines if l.startswith(figure))
    ends = starts[1:] + [len(line)]
    return [line[s:e].strip() for s, e in zip(starts, ends)]


class CellsTest(unittest.TestCase):
    def test_each_figure_as_measured(self):
        stuck = healthy()
        stuck[2] = peer("procrun", [3800, 3900], [None, None], [True, True], [None, None], [56, 57], [56, 57],
                        stop_end=[1000, 1100])
        lost_hook = healthy()
        lost_hook[0]["hook"] = [True, False]
        cases = [
            ("medians with spread", healthy(), "1. start request to main",
             ["850 ms (800-900, n=2)", "3550 ms (3500-3600, n=2)", "3850 ms (3800-3900, n=2)"]),
            ("a stop never reported", stuck, "2. stop request to STOPPED",
             ["450 ms (400-500, n=2)", "555 ms (550-560, n=2)",
              "not reported (0 of 2); process ended after 1050 ms (1000-1100, n=2)"]),
            ("no restart", stuck, "3. JVM killed to main again",
             ["850 ms (800-900, n=2)", "3050 ms (3000-3100, n=2)", "no restart within 10 s (0 of 2)"]),
            ("a hook that did not run", lost_hook, "2. shutdown hook ran",
             ["NO (1 of 2 stops)", "yes (2 of 2 stops)", "yes (2 of 2 stops)"]),
            ("all processes of a wrapper", healthy(), "   all its processes",
             ["55.5 MB (54.0 MB-57.0 MB)", "65.0 MB (64.0 MB-66.0 MB)", "61.0 MB (60.0 MB-62.0 MB)"]),
        ]
        for name, peers, figure, expected in cases:
            with self.subTest(name):
                _, text = table(peers)
                self.assertEqual(cells(text, figure), expected)

    def test_hosted_jvm_share_is_taken_round_by_round(self):
        peers = healthy()
        peers[2]["wrapperPrivate"] = [60 * MB, 58 * MB]
        result, _ = table(peers)
        own = result["procrun"]["wrapperOwnPrivate"]
        self.assertEqual((own["min"], own["max"]), (2 * MB, 6 * MB))

    def test_a_peer_not_had_is_a_result(self):
        peers = healthy()[:2]
        result, text = table(peers, missing={"procrun": "not served"})
        self.assertEqual(cells(text, "1. start request to main")[2], "-")
        self.assertIn("measured: not measured: not served", text)
        result, text = table(healthy(), installs={"tarvo": "installed", "nssm": "install failed: nssm64.exe install",
                                                  "procrun": "installed"})
        self.assertEqual(cells(text, "2. shutdown hook ran")[1], "-")
        self.assertIn("measured: install failed: nssm64.exe install", text)

    def test_a_failed_removal_is_reported(self):
        _, text = table(healthy(), removals={"tarvo": 0, "nssm": 0, "procrun": 9})
        self.assertIn("measured: its removal (prunsrv.exe //DS//peer-bench-procrun) ended with exit code 9", text)
        self.assertNotIn("its removal (nssm64.exe", text)


class GoalsTest(unittest.TestCase):
    def test_verdicts(self):
        slow = healthy()
        slow[0]["start"] = [5000, 5000]
        stuck = healthy()
        stuck[2]["stop"] = [None, None]
        heavy = healthy()
        heavy[0]["wrapperPrivate"] = [12 * MB, 12 * MB]
        cases = [
            ("ahead everywhere", healthy(), "1. Tarvo ahead of both on start",
             "nssm: ahead (850 vs 3550 ms); procrun: ahead (850 vs 3850 ms)"),
            ("behind on start", slow, "1. Tarvo ahead of both on start",
             "nssm: BEHIND (5000 vs 3550 ms); procrun: BEHIND (5000 vs 3850 ms)"),
            ("a peer without the figure", stuck, "2. Tarvo ahead of both on stop",
             "nssm: ahead (450 vs 555 ms); procrun: no figure, Tarvo ahead"),
            ("more memory than a peer", heavy, "4. no more memory than either", "NO"),
            ("less memory than both", healthy(), "4. no more memory than either", "yes"),
        ]
        for name, peers, goal, expected in cases:
            with self.subTest(name):
                result, _ = table(peers)
                self.assertEqual(dict(bench.goals(result))[goal], expected)


if __name__ == "__main__":
    unittest.main()
