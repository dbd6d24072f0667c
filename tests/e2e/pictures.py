"""Judges of a screenshot. Each returns a list of problems, empty when the picture is right,
so a poll can wait for a picture to become right and a failure can say what was wrong."""

from palette import PALETTE_COLOURS

MAX_LISTED = 5

OVERLAY_GRID_COLOUR = 0x0000FF
OVERLAY_LEVEL_COLOURS = frozenset({0x9955FF, 0xFF77FF, 0xFFFFFF})
WHITE = 0xFFFFFF


def describe_pixel(p):
    return f"0x{p:06X}"


def _offenders(picture, wrong, what):
    """One problem naming the first few pixels for which wrong(x, y, p) holds."""
    found = []
    count = 0
    width = picture.width
    for i, p in enumerate(picture.pixels):
        x, y = i % width, i // width
        if wrong(x, y, p):
            count += 1
            if len(found) < MAX_LISTED:
                found.append(f"({x},{y})={describe_pixel(p)}")
    if not count:
        return []
    return [f"{count} pixel(s) {what}, e.g. {' '.join(found)}"]


def size_problems(picture, width, height):
    if (picture.width, picture.height) != (width, height):
        return [f"window is {picture.width}x{picture.height}, expected {width}x{height}"]
    return []


def _grey(p):
    return p & 0xFF


def _is_grey(p):
    return p >> 16 == (p >> 8) & 0xFF == p & 0xFF


def grey_picture(min_levels, black_frame=True):
    """Every pixel grey, with real detail inside, and a black one-pixel frame if asked."""

    def judge(picture):
        w, h = picture.width, picture.height
        problems = _offenders(picture, lambda x, y, p: not _is_grey(p), "not grey (r, g, b differ)")
        if black_frame:
            problems += _offenders(picture,
                                   lambda x, y, p: (x in (0, w - 1) or y in (0, h - 1)) and p != 0,
                                   "on the outer frame not black")
        levels = {_grey(picture.at(x, y)) for y in range(1, h - 1) for x in range(1, w - 1)}
        if len(levels) < min_levels:
            problems.append(f"interior shows only {len(levels)} grey level(s) "
                            f"{sorted(levels)[:10]}, expected at least {min_levels}")
        return problems

    return judge


def palette_picture(min_colours):
    """Only palette colours, and enough of them that a surface is really drawn."""

    def judge(picture):
        problems = _offenders(picture, lambda x, y, p: p not in PALETTE_COLOURS,
                              "outside the palette")
        colours = set(picture.pixels)
        if len(colours) < min_colours:
            problems.append(f"only {len(colours)} distinct colour(s), expected at least "
                            f"{min_colours}")
        return problems

    return judge


def grid_overlay(picture):
    """Space held: the coarsest marched grid in blue, other marched pixels in level colours."""
    problems = _offenders(picture,
                          lambda x, y, p: x % 8 == 0 and y % 8 == 0 and p != OVERLAY_GRID_COLOUR,
                          "on the 8-pixel grid not blue 0x0000FF")
    problems += _offenders(
        picture,
        lambda x, y, p: not (x % 8 == 0 and y % 8 == 0)
        and p not in PALETTE_COLOURS and p not in OVERLAY_LEVEL_COLOURS,
        "off the 8-pixel grid neither a palette nor a level colour")
    # Finer levels always march along the surface's silhouette, so an overlay that marks
    # only the coarse grid is missing something.
    if not OVERLAY_LEVEL_COLOURS.intersection(picture.pixels):
        problems.append("no pixel shows a finer level's colour "
                        + "/".join(describe_pixel(c) for c in sorted(OVERLAY_LEVEL_COLOURS)))
    return problems


def grey_overlay(picture):
    """Space held over a grey picture where finer levels march coarse-grid pixels again:
    each pixel of the 8-pixel grid shows the colour of the finest level that marched it."""
    level_colours = OVERLAY_LEVEL_COLOURS | {OVERLAY_GRID_COLOUR}
    problems = _offenders(picture, lambda x, y, p: x % 8 == 0 and y % 8 == 0 and p not in level_colours,
                          "on the 8-pixel grid not a level colour")
    problems += _offenders(picture, lambda x, y, p: not _is_grey(p) and p not in level_colours,
                           "neither grey nor a level colour")
    if OVERLAY_GRID_COLOUR not in picture.pixels:
        problems.append("no pixel shows the coarsest level's blue 0x0000FF")
    return problems


GREYS = frozenset(g * 0x010101 for g in range(256))


def _level_colour(x, y):
    """The overlay colour of the level whose lattice (x, y) first lies on."""
    for step, colour in ((8, OVERLAY_GRID_COLOUR), (4, 0x9955FF), (2, 0xFF77FF)):
        if x % step == 0 and y % step == 0:
            return colour
    return WHITE


def every_level_overlay(picture):
    """Space held where every place is refined: each pixel in the colour of the coarsest
    level whose lattice it lies on, which marched it and which finer levels skip."""
    return _offenders(picture, lambda x, y, p: p != _level_colour(x, y),
                      "not the colour of the coarsest level whose lattice they lie on")


def coarse_overlay(base_colours):
    """Space held where nothing is refined: the 8-pixel grid in blue, every other pixel a
    colour of the picture itself (base_colours), no finer level's colour anywhere."""

    def judge(picture):
        problems = _offenders(picture,
                              lambda x, y, p: x % 8 == 0 and y % 8 == 0 and p != OVERLAY_GRID_COLOUR,
                              "on the 8-pixel grid not blue 0x0000FF")
        problems += _offenders(picture,
                               lambda x, y, p: not (x % 8 == 0 and y % 8 == 0) and p not in base_colours,
                               "off the 8-pixel grid not a colour of the picture")
        return problems

    return judge


def all_white(picture):
    return _offenders(picture, lambda x, y, p: p != WHITE, "not white 0xFFFFFF")


def differs(first, second):
    if first.pixels == second.pixels:
        return ["picture did not change"]
    return []
