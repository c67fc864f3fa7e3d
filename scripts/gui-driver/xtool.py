#!/usr/bin/python3
"""X side of the GUI driver (drive.sh calls it). Needs DISPLAY and python3-xlib.

  xtool.py keys TEXT       binds every character of TEXT missing from the keymap to a
                           spare keycode (prints those it bound)
  xtool.py shot WID FILE   a PNG of the screen inside window WID's box, so overlays and
                           popups drawn over it are in the picture too

Why keys: Xvfb starts with a US keymap, and for a missing character xdotool rebinds a
scratch keycode at every keystroke; against Qt that drops characters or types Ç Ö Ü in
lower case. Bound once, lower and upper case on one keycode, xdotool finds them and
presses Shift itself.
"""
import struct
import sys
import unicodedata
import zlib

from Xlib import X, display

# Keysyms that are not the code point (legacy X11 sets).
_LEGACY = {"ğ": 0x2BB, "Ğ": 0x2AB, "ı": 0x2B9, "İ": 0x2A9, "ş": 0x1BA, "Ş": 0x1AA, "€": 0x20AC}
# Empty keycodes left for xdotool's own rebinding.
_RESERVE = 2


def keysym_for(ch):
    if ch in _LEGACY:
        return _LEGACY[ch]
    cp = ord(ch)
    if 0x20 <= cp <= 0x7E or 0xA0 <= cp <= 0xFF:
        return cp
    return 0x01000000 + cp


def keys(d, text):
    first = d.display.info.min_keycode
    rows = d.get_keyboard_mapping(first, d.display.info.max_keycode - first + 1)
    present = {ks for row in rows for ks in row if ks}
    need = [c for c in dict.fromkeys(text)
            if not unicodedata.category(c).startswith("C") and keysym_for(c) not in present]
    groups, seen = [], set()
    for ch in need:
        if ch in seen:
            continue
        pair = ch.swapcase()
        if len(pair) == 1 and pair != ch and pair in need:
            groups.append((ch, pair) if ch.islower() else (pair, ch))
            seen.update((ch, pair))
        else:
            groups.append((ch, ch))
            seen.add(ch)
    free = [first + i for i, row in enumerate(rows) if not any(row)]
    groups = groups[:max(0, len(free) - _RESERVE)]
    for kc, (lo, up) in zip(free, groups):
        d.change_keyboard_mapping(kc, [(keysym_for(lo), keysym_for(up))])
    d.sync()
    return "".join(c for g in groups for c in dict.fromkeys(g))


def shot(d, wid, path):
    root = d.screen().root
    win = d.create_resource_object("window", wid)
    g = win.get_geometry()
    at = root.translate_coords(win, 0, 0)
    sw, sh = d.screen().width_in_pixels, d.screen().height_in_pixels
    x, y = max(0, at.x), max(0, at.y)
    w, h = min(g.width, sw - x), min(g.height, sh - y)
    data = root.get_image(x, y, w, h, X.ZPixmap, 0xFFFFFFFF).data  # BGRX, 32 bits a pixel
    rgb = bytearray(w * h * 3)
    rgb[0::3], rgb[1::3], rgb[2::3] = data[2::4], data[1::4], data[0::4]
    stride = w * 3
    raw = b"".join(b"\0" + rgb[r * stride:(r + 1) * stride] for r in range(h))

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(bytes(raw), 3)) + chunk(b"IEND", b""))


def main(argv):
    d = display.Display()
    if len(argv) == 3 and argv[1] == "keys":
        added = keys(d, argv[2])
        if added:
            print(added)
        return 0
    if len(argv) == 4 and argv[1] == "shot":
        shot(d, int(argv[2], 0), argv[3])
        return 0
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
