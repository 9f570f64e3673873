#!/usr/bin/env python3
"""Builds the program icon (.ico) from the readable recipe resources/icon.txt:
a 16-colour palette and pixel rows, one character per pixel. Each image is
stored as a 4-bit BITMAPINFOHEADER DIB with its AND mask, bottom row first.

Usage: make_icon.py RECIPE OUTPUT_ICO
"""
import struct
import sys


class RecipeError(Exception):
    pass


def read_recipe(path):
    palette = {}
    images = []
    section = None
    with open(path, encoding="utf-8") as recipe:
        for number, line in enumerate(recipe, 1):
            where = f"{path}:{number}"
            text = line.strip()
            if not text or text.startswith("#"):
                continue
            if text == "palette":
                section = "palette"
            elif text.startswith("image "):
                size = int(text.split()[1])
                images.append((size, []))
                section = "image"
            elif section == "palette":
                digit, rgb = text.split()[:2]
                palette[int(digit, 16)] = bytes.fromhex(rgb)
            elif section == "image":
                images[-1][1].append(text)
            else:
                raise RecipeError(f"{where}: a line outside any section")
    if sorted(palette) != list(range(16)):
        raise RecipeError(f"{path}: the palette needs the 16 digits 0 to F")
    for size, rows in images:
        if len(rows) != size or any(len(r) != size for r in rows):
            raise RecipeError(f"{path}: image {size} must be {size} rows of {size} pixels")
        for row in rows:
            for c in row:
                if c != "." and c.upper() not in "0123456789ABCDEF":
                    raise RecipeError(f"{path}: {c!r} is neither a palette digit nor '.'")
    if not images:
        raise RecipeError(f"{path}: no image")
    return palette, images


def dib(palette, size, rows):
    """A 4-bit DIB with the doubled height that icons use (colour + mask)."""
    colour_row = (size // 2 + 3) & ~3            # 4 bits per pixel, rows padded to 32 bits
    mask_row = ((size + 31) // 32) * 4           # 1 bit per pixel, rows padded to 32 bits
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 4, 0,
                         (colour_row + mask_row) * size, 0, 0, 16, 0)
    colours = b"".join(palette[i][::-1] + b"\0" for i in range(16))   # RGBQUAD is blue, green, red
    xor = b""
    mask = b""
    for row in reversed(rows):                   # DIBs are stored bottom-up
        nibbles = [0 if c == "." else int(c, 16) for c in row]
        packed = bytes((nibbles[i] << 4) | nibbles[i + 1] for i in range(0, size, 2))
        xor += packed + b"\0" * (colour_row - len(packed))
        bits = 0
        for c in row:
            bits = (bits << 1) | (c == ".")       # 1 = transparent
        packed_mask = bits.to_bytes((size + 7) // 8, "big")
        mask += packed_mask + b"\0" * (mask_row - len(packed_mask))
    return header + colours + xor + mask


def main(argv):
    if len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    try:
        palette, images = read_recipe(argv[1])
    except (RecipeError, OSError, ValueError) as error:
        print(f"make_icon.py: {error}", file=sys.stderr)
        return 1
    bodies = [dib(palette, size, rows) for size, rows in images]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for (size, _), body in zip(images, bodies):
        out += struct.pack("<BBBBHHII", size, size, 16, 0, 1, 4, len(body), offset)
        offset += len(body)
    out += b"".join(bodies)
    with open(argv[2], "wb") as ico:
        ico.write(out)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
