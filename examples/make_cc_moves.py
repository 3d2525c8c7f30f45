#!/usr/bin/env python3
"""Writes cc_moves.mid: eight seconds of a bass line in C minor, played
while the filter knob (CC 74) opens and closes again and the resonance knob
(CC 71) rises, as a player turning two knobs would. For playing
patches/live_synth_cc.json offline; usage: make_cc_moves.py OUT.mid"""
import sys

TICK_MS = 1  # 25 frames x 40 ticks a second: one tick is a millisecond


def vlq(value):
    out = [value & 0x7F]
    while value > 127:
        value >>= 7
        out.insert(0, 0x80 | (value & 0x7F))
    return bytes(out)


def events():
    notes = [36, 48, 43, 46, 36, 51, 43, 39]  # C2 C3 G2 Bb2 C2 Eb3 G2 Eb2
    for i in range(32):  # eighth notes at 120 bpm
        at = i * 250
        yield at, bytes([0x90, notes[i % 8], 100])
        yield at + 200, bytes([0x80, notes[i % 8], 0])
    for ms in range(0, 8000, 50):  # up for four seconds, down for four
        rise = ms / 4000 if ms < 4000 else (8000 - ms) / 4000
        yield ms, bytes([0xB0, 74, round(127 * rise)])
        yield ms, bytes([0xB0, 71, round(20 + 90 * ms / 8000)])


def main(path):
    track, now = b"", 0
    for at, message in sorted(events(), key=lambda e: e[0]):
        track += vlq((at - now) // TICK_MS) + message
        now = at
    track += b"\x00\xFF\x2F\x00"
    header = b"MThd" + (6).to_bytes(4, "big") + b"\x00\x00\x00\x01\xE7\x28"
    with open(path, "wb") as f:
        f.write(header + b"MTrk" + len(track).to_bytes(4, "big") + track)


if __name__ == "__main__":
    main(sys.argv[1])
