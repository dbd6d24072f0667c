"""Reads the statistics panel back from a screenshot: the programs write it in a pixel font
of 3x5 cells, scale pixels a cell, 4 cells from one character to the next, 7 cells from one
line to the next, from a border of 2 cells at the top-left of the picture."""

TEXT_COLOUR = 0xE0E0E0
MAX_LINES = 12
MAX_CHARS = 48

# Each glyph's 15 cells, top row first, left column first: "1" where it is drawn.
GLYPHS = {
    "111101101101111": "0", "010110010010111": "1", "111001111100111": "2", "111001111001111": "3",
    "101101111001001": "4", "111100111001111": "5", "111100111101111": "6", "111001001001001": "7",
    "111101111101111": "8", "111101111001111": "9", "010101111101101": "A", "110101110101110": "B",
    "011100100100011": "C", "110101101101110": "D", "111100110100111": "E", "111100110100100": "F",
    "011100101101011": "G", "101101111101101": "H", "111010010010111": "I", "001001001101010": "J",
    "101101110101101": "K", "100100100100111": "L", "101111111101101": "M", "110101101101101": "N",
    "010101101101010": "O", "110101110100100": "P", "010101101110011": "Q", "110101110101101": "R",
    "011100010001110": "S", "111010010010010": "T", "101101101101111": "U", "101101101101010": "V",
    "101101111111101": "W", "101101010101101": "X", "101101010010010": "Y", "111001010100111": "Z",
    "001010010010001": "(", "100010010010100": ")", "000000000010100": ",", "000010000010100": ";",
    "000010000010000": ":", "000000111000000": "-", "010010010010010": "|", "000000000000010": ".",
    "000111000111000": "=", "001001010100100": "/", "101001010100101": "%", "000010111010000": "+",
    "100010001010100": ">", "001010100010001": "<",
}
assert len(set(GLYPHS.values())) == len(GLYPHS), "two characters share a glyph"


def panel_scale(height):
    return max(1, height // 160)


def _cell(picture, x, y, scale):
    """Whether the cell at (x, y) is drawn in the text colour, judged at its centre."""
    cx, cy = x + scale // 2, y + scale // 2
    if cx >= picture.width or cy >= picture.height:
        return False
    return picture.at(cx, cy) == TEXT_COLOUR


def read_char(picture, x, y, scale):
    bits = "".join("1" if _cell(picture, x + c * scale, y + r * scale, scale) else "0"
                   for r in range(5) for c in range(3))
    if bits == "0" * 15:
        return " "
    return GLYPHS.get(bits, "?")


def read_line(picture, y, scale):
    """One line's text. Words are one blank apart, so two blanks, or a cell that is no
    glyph, end it: past the panel the picture itself may hold the text's colour."""
    text = ""
    for j in range(MAX_CHARS):
        x = 2 * scale + j * 4 * scale
        if x + 3 * scale > picture.width:
            break
        c = read_char(picture, x, y, scale)
        if c == "?" or (c == " " and text.endswith(" ")):
            break
        text += c
    return text.rstrip()


def read_panel(picture):
    """The panel's lines as text; an empty list when none shows."""
    scale = panel_scale(picture.height)
    lines = []
    for k in range(MAX_LINES):
        y = 2 * scale + k * 7 * scale
        if y + 5 * scale > picture.height:
            break
        text = read_line(picture, y, scale)
        if not text:
            break
        lines.append(text)
    return lines


def backing_problems(picture, lines):
    """Under the lines read, every pixel is text or a picture dimmed to a quarter."""
    scale = panel_scale(picture.height)
    width = min(picture.width, max(len(t) for t in lines) * 4 * scale - scale + 2 * scale)
    height = min(picture.height, len(lines) * 7 * scale)
    bad = [(x, y) for y in range(height) for x in range(width)
           if picture.at(x, y) != TEXT_COLOUR and any(((picture.at(x, y) >> s) & 0xFF) > 0x3F for s in (0, 8, 16))]
    if bad:
        return [f"{len(bad)} pixel(s) under the panel neither text nor dimmed, e.g. {bad[:5]}"]
    return []
