#!/usr/bin/env python3
"""Makes XPCM files for the example, the tests, the fuzzer's corpus and the benchmark.

  make_xpcm.py tone OUT                  one second of a 440 Hz 16-bit stereo tone at 44100 Hz
  make_xpcm.py random OUT BYTES [SEED]   BYTES of random sample data (16-bit stereo, 44100 Hz)
  make_xpcm.py corpus DIR                small starting files for the fuzzer
"""
import math
import os
import random
import struct
import sys

HEADER_SIZE = 24


def xpcm_header(size_field, sample_rate, byte_rate, format_code=0, reserved=b"\0" * 6):
    """The 24-byte header: magic, sizeField, formatCode, six unread bytes, two rates."""
    return (b"XPCM" + struct.pack("<IH", size_field, format_code) + reserved +
            struct.pack("<II", sample_rate, byte_rate))


def xpcm_file(data, sample_rate=44100, byte_rate=None, size_field=None, format_code=0):
    byte_rate = sample_rate * 4 if byte_rate is None else byte_rate
    size_field = 36 + len(data) if size_field is None else size_field
    return xpcm_header(size_field, sample_rate, byte_rate, format_code) + data


def wave_header(data_length, sample_rate=44100, byte_rate=176400):
    """The 44-byte WAVE header the converter writes for such a file: what tests expect."""
    return (b"RIFF" + struct.pack("<I", 36 + data_length) + b"WAVEfmt " +
            struct.pack("<IHHIIHH", 16, 1, 2, sample_rate, byte_rate, 4, 16) + b"data" +
            struct.pack("<I", data_length))


def tone(seconds=1.0, frequency=440.0, sample_rate=44100, amplitude=0.5):
    frames = int(seconds * sample_rate)
    out = bytearray()
    for n in range(frames):
        value = int(round(amplitude * 32767 * math.sin(2 * math.pi * frequency * n / sample_rate)))
        out += struct.pack("<hh", value, value)
    return bytes(out)


def write_random(path, length, seed=1):
    """Streams `length` random sample bytes behind a header, in fixed chunks."""
    rng = random.Random(seed)
    chunk = 1 << 20
    with open(path, "wb") as out:
        out.write(xpcm_header(36 + length, 44100, 176400))
        left = length
        while left:
            step = min(chunk, left)
            out.write(rng.randbytes(step))
            left -= step


def corpus():
    """Named starting points for the fuzzer: accepted, refused and truncated headers."""
    samples = bytes(range(64))
    return {
        "tone_short": xpcm_file(tone(seconds=0.001)),
        "exact": xpcm_file(samples),
        "short_data": xpcm_file(samples, size_field=36 + 100),
        "excess_data": xpcm_file(samples, size_field=36 + 10),
        "no_data": xpcm_file(b""),
        "size_below_36": xpcm_file(samples, size_field=35),
        "format_1": xpcm_file(samples, format_code=1),
        "magic_only": b"XPCM",
        "five_bytes": b"XPCM\x40",
        "wrong_magic": b"XPCm" + xpcm_file(samples)[4:],
    }


def main(argv):
    if len(argv) >= 3 and argv[1] == "tone":
        with open(argv[2], "wb") as out:
            out.write(xpcm_file(tone()))
    elif len(argv) in (4, 5) and argv[1] == "random":
        write_random(argv[2], int(argv[3]), int(argv[4]) if len(argv) == 5 else 1)
    elif len(argv) == 3 and argv[1] == "corpus":
        os.makedirs(argv[2], exist_ok=True)
        for name, data in corpus().items():
            with open(os.path.join(argv[2], name), "wb") as out:
                out.write(data)
    else:
        sys.stderr.write(__doc__)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
