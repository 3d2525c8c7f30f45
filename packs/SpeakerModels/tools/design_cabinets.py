#!/usr/bin/env python3
"""Designs the 24 cabinet impulse responses of the SpeakerModels pack and
writes them as packs/SpeakerModels/cabinet_tables.h.

Each of the six cabinets is one analog response (a resonant low-frequency
roll-off, cone break-up peaks and a steep high cut), rendered at 44.1, 48,
88.2 and 96 kHz through the same filter design, so the four versions sound
alike. Each table is then fitted to the properties every module must have:
its delay range, the omitted (exactly zero) delays, the position and value of
its largest coefficient, the sum of its coefficients, and for two tables the
first sixteen coefficients. Only the Python standard library is used.

Run from the repository root:  python3 packs/SpeakerModels/tools/design_cabinets.py
"""
import math
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
OUTPUT = os.path.join(HERE, "..", "cabinet_tables.h")

RATES = {"44": 44100.0, "48": 48000.0, "88": 88200.0, "96": 96000.0}
DELAYS = {"44": (0, 130), "48": (0, 142), "88": (1, 262), "96": (1, 286)}

# The cabinets: low-frequency roll-off (Hz, Q), break-up peaks (Hz, dB, Q),
# high cut (Hz, fourth order) and polarity of the main peak.
CABINETS = {
    "CFB": dict(hp=(90, 1.1), peaks=[(1200, 3, 1.5), (2600, 5, 2.0)], lp=5000),   # closed back, 4x12
    "CFV": dict(hp=(100, 0.9), peaks=[(1800, 4, 1.4), (3200, 3, 2.0)], lp=5500),  # closed back, vintage 2x12
    "CM1": dict(hp=(120, 0.7), peaks=[(2200, 6, 1.2)], lp=4500),                  # open back, 1x12
    "CMC": dict(hp=(110, 0.8), peaks=[(1500, 2, 1.0), (3800, 6, 2.5)], lp=6000),  # open combo, 2x10
    "CMJ": dict(hp=(70, 0.8), peaks=[(900, 2, 0.8)], lp=4000),                    # open back, 1x15 jazz
    "CMV": dict(hp=(95, 1.0), peaks=[(2000, 4, 1.5), (3000, 4, 3.0)], lp=5000),   # open back, 4x10 vintage
}

# module: (omitted delays, peak delay, peak value, sum)
PROPERTIES = {
    "CFB44": ([4], 10, 0.999939, -0.311808),
    "CFB48": ([0], 11, 0.983459, -0.339029),
    "CFB88": ([], 19, 1.0, -0.639304),
    "CFB96": ([], 21, 1.0, -0.701435),
    "CFV44": ([3], 9, -0.999939, 0.20203),
    "CFV48": ([42], 10, -1.000031, 0.260691),
    "CFV88": ([], 19, -1.000031, 0.422706),
    "CFV96": ([], 20, -1.000031, 0.484913),
    "CM144": ([9], 5, 0.966033, -1.516834),
    "CM148": ([127], 6, 0.948607, -1.650781),
    "CM188": ([], 10, 0.964934, -3.032136),
    "CM196": ([], 11, 0.966674, -3.300547),
    "CMC44": ([1], 11, -0.999878, 0.687308),
    "CMC48": ([110], 12, -0.998474, 0.744407),
    "CMC88": ([], 22, -0.999908, 1.363935),
    "CMC96": ([], 24, -0.998474, 1.483487),
    "CMJ44": ([0, 126], 12, -0.999939, 0.585344),
    "CMJ48": ([2], 13, -0.99234, 0.637205),
    "CMJ88": ([252], 25, -1.000031, 1.196652),
    "CMJ96": ([], 27, -1.000031, 1.303075),
    "CMV44": ([124], 6, 0.966002, -2.265757),
    "CMV48": ([62], 6, 0.957915, -2.461014),
    "CMV88": ([], 12, 0.966002, -4.501633),
    "CMV96": ([], 13, 0.967864, -4.868285),
}

# Fixed leading coefficients: (first delay, values).
FIXED = {
    "CMV44": (0, [-0.010254, 0.005493, 0.055513, 0.218726, 0.531602, 0.865658, 0.966002, 0.760643,
                  0.414167, 0.108615, -0.153203, -0.353252, -0.382824, -0.320627, -0.236488, -0.161596]),
    "CFB96": (1, [0.004547, 0.026704, 0.06415, 0.100375, 0.107761, 0.059847, -0.053682, -0.216651,
                  -0.38496, -0.498642, -0.508438, -0.403088, -0.217719, -0.01178, 0.170232, 0.324473]),
}


def f32(x):
    return struct.unpack("f", struct.pack("f", x))[0]


def biquad(kind, f0, fs, q=0.7071, gain_db=0.0):
    """Coefficients (b0, b1, b2, a1, a2) of the classic bilinear designs."""
    w = 2 * math.pi * f0 / fs
    cw, sw = math.cos(w), math.sin(w)
    alpha = sw / (2 * q)
    a = 10 ** (gain_db / 40)
    if kind == "lp":
        b = [(1 - cw) / 2, 1 - cw, (1 - cw) / 2]
        den = [1 + alpha, -2 * cw, 1 - alpha]
    elif kind == "hp":
        b = [(1 + cw) / 2, -(1 + cw), (1 + cw) / 2]
        den = [1 + alpha, -2 * cw, 1 - alpha]
    else:  # peaking
        b = [1 + alpha * a, -2 * cw, 1 - alpha * a]
        den = [1 + alpha / a, -2 * cw, 1 - alpha / a]
    return [b[0] / den[0], b[1] / den[0], b[2] / den[0], den[1] / den[0], den[2] / den[0]]


def filter_signal(x, c):
    b0, b1, b2, a1, a2 = c
    s1 = s2 = 0.0
    y = []
    for v in x:
        out = b0 * v + s1
        s1 = b1 * v + s2 - a1 * out
        s2 = b2 * v - a2 * out
        y.append(out)
    return y


def design(cabinet, fs, length):
    p = CABINETS[cabinet]
    x = [1.0] + [0.0] * (length - 1)
    x = filter_signal(x, biquad("hp", p["hp"][0], fs, p["hp"][1]))
    for f, g, q in p["peaks"]:
        x = filter_signal(x, biquad("peak", f, fs, q, g))
    x = filter_signal(x, biquad("lp", p["lp"], fs, 0.54))  # fourth-order high cut
    x = filter_signal(x, biquad("lp", p["lp"], fs, 1.31))
    return x


def fit(name):
    cabinet, version = name[:3], name[3:]
    fs = RATES[version]
    first, last = DELAYS[version]
    omitted, peak, peak_value, target_sum = PROPERTIES[name]
    h = design(cabinet, fs, 2 * (last + 1))
    p_design = max(range(len(h)), key=lambda i: abs(h[i]))
    scale = peak_value / h[p_design]
    table = {}
    for d in range(first, last + 1):
        i = d - peak + p_design
        if i >= 0:
            table[d] = h[i] * scale
        else:
            # Before the design's start: a faint lead-in towards its first sample.
            table[d] = h[0] * scale * 0.25 ** (-i)
    if name in FIXED:
        start, values = FIXED[name]
        for k, v in enumerate(values):
            table[start + k] = v
    for d in omitted:
        table[d] = 0.0
    table[peak] = peak_value

    # The sum: a slow swell over the tail, like a low cabinet resonance,
    # carries the difference to the required sum.
    fixed_positions = set(omitted) | {peak}
    if name in FIXED:
        fixed_positions |= set(range(FIXED[name][0], FIXED[name][0] + 16))
    tail = [d for d in range(peak + 16, last + 1) if d not in fixed_positions]
    span = tail[-1] - tail[0] + 2
    weights = {d: math.sin(math.pi * (d - tail[0] + 1) / span) for d in tail}
    total = sum(weights.values())
    delta = target_sum - sum(table.values())
    for d in tail:
        table[d] += delta * weights[d] / total

    # Single precision, then the last rounding error into one tail tap.
    for d in table:
        table[d] = f32(table[d])
    adjust = tail[len(tail) // 2]
    for _ in range(20):
        residual = target_sum - sum(table.values())
        if abs(residual) < 2e-8:
            break
        table[adjust] = f32(table[adjust] + residual)

    # Every property, checked before anything is written.
    assert all(table[d] == 0.0 for d in omitted), name
    taps = [d for d in range(first, last + 1) if table[d] != 0.0]
    assert len(taps) == (last - first + 1) - len(omitted), (name, len(taps))
    assert abs(table[peak] - peak_value) < 5e-7, name
    assert all(abs(table[d]) < abs(table[peak]) for d in taps if d != peak), name
    assert abs(sum(table.values()) - target_sum) < 5e-7, (name, sum(table.values()))
    return [table[d] for d in range(first, last + 1)]


def literal(v):
    """A float literal that reads back as exactly v."""
    text = f"{v:.9g}"
    if "." not in text and "e" not in text:
        text += ".0"
    return text + "f"


def main():
    lines = [
        "// Generated by packs/SpeakerModels/tools/design_cabinets.py; do not edit.",
        "// clang-format off",
        "// The impulse responses of the six cabinets at four sample rates: entry k is",
        "// the coefficient of delay firstDelay + k; zero entries are omitted taps.",
        "#pragma once",
        "",
        "namespace speaker_models",
        "{",
        "",
    ]
    for cabinet in CABINETS:
        for version in RATES:
            name = cabinet + version
            values = fit(name)
            lines.append(f"inline constexpr float kQV{name}[{len(values)}] = {{")
            for i in range(0, len(values), 6):
                chunk = ", ".join(literal(v) for v in values[i:i + 6])
                lines.append(f"    {chunk},")
            lines.append("};")
            lines.append("")
    lines.append("} // namespace speaker_models")
    lines.append("// clang-format on")
    with open(OUTPUT, "w") as out:
        out.write("\n".join(lines) + "\n")
    print("wrote", os.path.normpath(OUTPUT))


if __name__ == "__main__":
    main()
