#!/usr/bin/env python3
"""Writes melody.mid: a short two-track Standard MIDI File (type 1) with a
tempo change, used by the demo and the tests. Run it to regenerate the file."""
import struct

PPQN = 480


def var_len(value):
    out = [value & 0x7F]
    value >>= 7
    while value:
        out.insert(0, (value & 0x7F) | 0x80)
        value >>= 7
    return bytes(out)


def track(events):
    """events: (absolute tick, bytes) in time order."""
    data = b""
    now = 0
    for tick, message in events:
        data += var_len(tick - now) + message
        now = tick
    data += var_len(0) + b"\xff\x2f\x00"  # end of track
    return b"MTrk" + struct.pack(">I", len(data)) + data


def tempo(bpm):
    us = round(60_000_000 / bpm)
    return b"\xff\x51\x03" + us.to_bytes(3, "big")


# Track 0: tempo map. 120 bpm, then 90 bpm from bar 3 (tick 8 * 480).
conductor = track([(0, tempo(120)), (8 * PPQN, tempo(90))])

# Track 1: a melody on channel 1, eighth notes with a rest and a held note.
notes = [60, 62, 64, 67, 69, 67, 64, 62, 60, None, 64, 67, 72]
events = []
tick = 0
for note in notes:
    if note is not None:
        events.append((tick, bytes([0x90, note, 100])))
        events.append((tick + PPQN // 2 - 20, bytes([0x80, note, 64])))
    tick += PPQN // 2
events.append((tick, bytes([0x90, 48, 90])))  # a long last note
events.append((tick + 2 * PPQN, bytes([0x80, 48, 0])))
melody = track(sorted(events, key=lambda e: e[0]))

header = b"MThd" + struct.pack(">IHHH", 6, 1, 2, PPQN)
with open("melody.mid", "wb") as f:
    f.write(header + conductor + melody)
