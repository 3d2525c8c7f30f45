#!/usr/bin/env python3
"""Writes examples/pluck.wav: one plucked string (Karplus-Strong, G3, 48 kHz,
16-bit mono, 1.5 s), a dry source to send through the delay network."""
import random
import struct
import wave

RATE = 48000
FREQUENCY = 196.0
SECONDS = 1.5

random.seed(7)
period = int(RATE / FREQUENCY)
string = [random.uniform(-0.6, 0.6) for _ in range(period)]
samples = []
for n in range(int(RATE * SECONDS)):
    i = n % period
    # The averaging loop filter: a brighter attack that mellows as it rings.
    string[i] = 0.996 * 0.5 * (string[i] + string[(i + 1) % period])
    samples.append(string[i])

with wave.open("examples/pluck.wav", "wb") as out:
    out.setnchannels(1)
    out.setsampwidth(2)
    out.setframerate(RATE)
    out.writeframes(b"".join(struct.pack("<h", int(32767 * s)) for s in samples))
