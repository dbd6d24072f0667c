"""The keys and options each program and tool defines (its --help, built from the one table
of each) against what the README and docs/reference.md say of them:

- every key and option --help lists is in docs/reference.md;
- the README's table of keys has a row for every program's key, and its "in" column names
  exactly the programs whose --help lists that key;
- the README's list of options has every program's option, and its scope ("(grid
  programs)", "(all but surface_grid_mt)", none for all) names exactly the programs that take it;
- neither document names a key or option that no --help lists.

    docs_agree.py --bin build/release/bin --readme README.md --reference docs/reference.md
"""

import argparse
import os
import re
import subprocess
import sys

PROGRAMS = ("surface_brute", "surface_grid", "surface_grid_mt", "surface_grid_gray")
GRID_PROGRAMS = ("surface_grid", "surface_grid_mt", "surface_grid_gray")
TOOLS = ("surface_capture", "surface_sweep")
# Options every program and tool answers, which the README names in a sentence of their own.
COMMON = {"--help", "--version"}


def help_of(binary):
    result = subprocess.run([binary, "--help"], capture_output=True, text=True, timeout=60)
    if result.returncode != 0:
        sys.exit(f"{binary} --help exited with {result.returncode}: {result.stderr}")
    return result.stdout


def sections(text):
    """The lines under each heading of --help ("Options:", "Keys:")."""
    found, current = {}, None
    for line in text.splitlines():
        if re.fullmatch(r"[A-Z][a-z]+:", line):
            current = found.setdefault(line[:-1], [])
        elif not line.strip():
            current = None
        elif current is not None:
            current.append(line)
    return found


def options_of(text):
    names = set()
    for line in sections(text).get("Options", []):
        for name in re.findall(r"(?:^|,)\s*(--[a-z][a-z0-9-]*)", line[:22]):
            names.add(name)
    return names


def keys_of(text):
    """The keys a program's --help lists, each by its first word ("B held" -> B, "P / Right" -> P)."""
    keys = set()
    for line in sections(text).get("Keys", []):
        if line.startswith("  ") and not line.startswith("   ") and line.strip():
            keys.add(line.split()[0])
    return keys


def scope_programs(text):
    """The programs a README scope names: "all", "grid programs", "all but `X`", or names."""
    text = text.strip()
    if text in ("", "all"):
        return set(PROGRAMS)
    if text == "grid programs":
        return set(GRID_PROGRAMS)
    but = re.fullmatch(r"all but (.*)", text)
    if but:
        return set(PROGRAMS) - set(re.findall(r"surface_\w+", but.group(1)))
    named = set(re.findall(r"surface_\w+", text))
    return named or None


def readme_keys(readme):
    """The README's keys table: the first bold word of each row -> the programs of its "in" column."""
    rows = {}
    in_table = False
    for line in readme.splitlines():
        if line.startswith("| key | in |"):
            in_table = True
            continue
        if in_table and line.startswith("|---"):
            continue
        if in_table and line.startswith("|"):
            cells = [c.strip() for c in line.strip("|").split("|")]
            bold = re.findall(r"\*\*([^*]+)\*\*", cells[0])
            if bold:
                rows[bold[0]] = (scope_programs(cells[1].replace("`", "")), line)
            continue
        in_table = False
    return rows


def readme_options(readme):
    """The README's list of options, "- `--size WxH` (scope): ..." -> the programs of its scope."""
    options = {}
    section = re.search(r"^### Options\n(.*?)(?=^#)", readme, re.S | re.M)
    if not section:
        return options
    for match in re.finditer(r"^- `(--[a-z][a-z0-9-]*)[^`]*`(?: \(([^)]*)\))?:", section.group(1), re.M):
        options[match.group(1)] = (scope_programs((match.group(2) or "").replace("`", "")), match.group(0))
    return options


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--bin", required=True)
    parser.add_argument("--readme", required=True)
    parser.add_argument("--reference", required=True)
    args = parser.parse_args()
    readme = open(args.readme).read()
    reference = open(args.reference).read()
    problems = []

    keys, options = {}, {}
    for program in PROGRAMS + TOOLS:
        text = help_of(os.path.join(args.bin, program))
        for option in options_of(text):
            options.setdefault(option, set()).add(program)
        if program in PROGRAMS:
            for key in keys_of(text):
                keys.setdefault(key, set()).add(program)
    if not keys or not options:
        problems.append("no keys or no options read from --help: its layout changed")

    table = readme_keys(readme)
    for key, programs in sorted(keys.items()):
        if key not in table:
            problems.append(f"README's keys table has no row for {key} ({', '.join(sorted(programs))})")
        elif table[key][0] != programs:
            problems.append(f"README's row for {key} is for {sorted(table[key][0] or [])}, but "
                            f"{sorted(programs)} list it: {table[key][1]}")
        if f"**{key}**" not in reference:
            problems.append(f"docs/reference.md does not name the key **{key}**")
    for key in sorted(set(table) - set(keys)):
        problems.append(f"README's keys table has a row for {key}, which no program's --help lists")

    listed = readme_options(readme)
    for option, takers in sorted(options.items()):
        programs = takers & set(PROGRAMS)
        if option in COMMON:
            continue
        if programs:
            if option not in listed:
                problems.append(f"README's options do not list {option} ({', '.join(sorted(programs))})")
            elif listed[option][0] != programs:
                problems.append(f"README lists {option} for {sorted(listed[option][0] or [])}, but "
                                f"{sorted(programs)} take it: {listed[option][1]}")
        if not re.search(re.escape(option) + r"(?![a-z0-9-])", reference):
            problems.append(f"docs/reference.md does not name {option} ({', '.join(sorted(takers))})")
    for option in sorted(set(listed) - set(options)):
        problems.append(f"README lists {option}, which no program's --help lists")

    for problem in problems:
        print(problem)
    if problems:
        return 1
    print(f"{len(keys)} keys and {len(options)} options agree with the README and docs/reference.md")
    return 0


if __name__ == "__main__":
    sys.exit(main())
