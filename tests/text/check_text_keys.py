#!/usr/bin/env python3
"""Checks that every text key the code uses is in both the English and the
Russian tables, and that the tables themselves are sound.

Usage: check_text_keys.py [ROOT]   (ROOT holds src/, tools/ and resources/text/)
Exits 1 and prints every problem when anything is wrong.
"""

import json
import pathlib
import re
import sys

LANGUAGES = ("en", "ru")
PLURAL_FORMS = {"en": ("one", "other"), "ru": ("one", "few", "many")}
PLURAL_SUFFIXES = {"one", "few", "many", "other"}
CODE_SUFFIXES = {".cpp", ".h"}
USE = re.compile(r'\bL::(t|plural|has|key)\s*\(\s*"((?:[^"\\\n]|\\.)*)"\s*[,)]')
FIELD = re.compile(r"\{(\d+)[}:]")


def without_comments(source):
    """The source with comments blanked out (line breaks kept), strings intact."""
    out = []
    i, n = 0, len(source)
    while i < n:
        c = source[i]
        if source.startswith("//", i):
            end = source.find("\n", i)
            i = n if end < 0 else end
        elif source.startswith("/*", i):
            end = source.find("*/", i + 2)
            end = n if end < 0 else end + 2
            out.append("\n" * source.count("\n", i, end))
            i = end
        elif source.startswith('R"', i) and (i == 0 or not (source[i - 1].isalnum() or source[i - 1] == "_")):
            # A raw string: copy it whole so nothing inside is taken for a comment.
            open_paren = source.find("(", i)
            delimiter = source[i + 2:open_paren] if open_paren >= 0 else ""
            end = source.find(")" + delimiter + '"', open_paren)
            end = n if open_paren < 0 or end < 0 else end + len(delimiter) + 2
            out.append(source[i:end])
            i = end
        elif c in "\"'":
            j = i + 1
            while j < n and source[j] != c and source[j] != "\n":
                j += 2 if source[j] == "\\" else 1
            out.append(source[i:j + 1])
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


def key_uses(root):
    """(file, line, function, key) of every literal key passed to L::t/plural/has/key."""
    uses = []
    for folder in ("src", "tools"):
        base = root / folder
        if not base.is_dir():
            continue
        for path in sorted(base.rglob("*")):
            if path.suffix not in CODE_SUFFIXES or not path.is_file():
                continue
            source = without_comments(path.read_text(encoding="utf-8", errors="replace"))
            for match in USE.finditer(source):
                line = source.count("\n", 0, match.start()) + 1
                uses.append((path.relative_to(root), line, match.group(1), match.group(2)))
    return uses


def load_tables(root, problems):
    """language -> {key: (text, file)}; every file must be a flat object of texts."""
    tables = {}
    for language in LANGUAGES:
        folder = root / "resources" / "text" / language
        files = sorted(folder.rglob("*.json")) if folder.is_dir() else []
        if not files:
            problems.append(f"resources/text/{language}: no text tables")
        table = {}
        for path in files:
            name = path.relative_to(root)
            duplicates = []

            def pairs_hook(pairs, duplicates=duplicates):
                seen = {}
                for key, value in pairs:
                    if key in seen:
                        duplicates.append(key)
                    seen[key] = value
                return seen

            try:
                content = json.loads(path.read_text(encoding="utf-8"), object_pairs_hook=pairs_hook)
            except (ValueError, UnicodeDecodeError) as error:
                problems.append(f"{name}: not valid JSON: {error}")
                continue
            if not isinstance(content, dict):
                problems.append(f"{name}: not a JSON object of key -> text")
                continue
            for key in duplicates:
                problems.append(f"{name}: key \"{key}\" appears twice in the file")
            for key, text in content.items():
                if not isinstance(text, str):
                    problems.append(f"{name}: key \"{key}\" is not a text")
                    continue
                if key in table:
                    problems.append(f"{name}: key \"{key}\" is also in {table[key][1]}")
                    continue
                table[key] = (text, name)
        tables[language] = table
    return tables


def plural_base(key):
    base, _, suffix = key.rpartition(".")
    return base if base and suffix in PLURAL_SUFFIXES else None


def check_parity(tables, problems):
    """Each language must have the other's keys; plural keys are compared by
    their base, since the languages have different forms."""
    def units(table):
        result = {}
        for key, (text, name) in table.items():
            result.setdefault(plural_base(key) or key, []).append((key, text, name))
        return result

    en, ru = units(tables["en"]), units(tables["ru"])
    for mine, theirs, language, other in ((en, ru, "en", "ru"), (ru, en, "ru", "en")):
        for unit in sorted(mine.keys() - theirs.keys()):
            key, _, name = mine[unit][0]
            problems.append(f"{name}: key \"{key}\" has no {other} counterpart")
    for unit in sorted(en.keys() & ru.keys()):
        if plural_base(en[unit][0][0]):
            continue
        (key, en_text, en_name), (_, ru_text, ru_name) = en[unit][0], ru[unit][0]
        en_fields, ru_fields = set(FIELD.findall(en_text)), set(FIELD.findall(ru_text))
        if en_fields != ru_fields:
            problems.append(f"{ru_name}: key \"{key}\" has fields {{{','.join(sorted(ru_fields))}}} "
                            f"but {en_name} has {{{','.join(sorted(en_fields))}}}")


def check_uses(uses, tables, problems):
    for path, line, function, key in uses:
        where = f"{path}:{line}"
        if function == "plural":
            for language in LANGUAGES:
                for form in PLURAL_FORMS[language]:
                    if f"{key}.{form}" not in tables[language]:
                        problems.append(f"{where}: plural key \"{key}\" has no \"{key}.{form}\" in {language}")
        else:
            for language in LANGUAGES:
                if key not in tables[language]:
                    problems.append(f"{where}: key \"{key}\" is missing in {language}")


def main(argv):
    root = pathlib.Path(argv[1] if len(argv) > 1 else pathlib.Path(__file__).resolve().parents[2])
    problems = []
    uses = key_uses(root)
    if not uses:
        problems.append(f"{root}: found no use of L::t, L::plural, L::has or L::key under src/ or tools/")
    tables = load_tables(root, problems)
    check_parity(tables, problems)
    check_uses(uses, tables, problems)
    for problem in problems:
        print(problem)
    keys = {key for _, _, _, key in uses}
    print(f"{len(uses)} key uses ({len(keys)} keys); tables: "
          + ", ".join(f"{language} {len(tables[language])} keys" for language in LANGUAGES))
    print("problems: " + str(len(problems)) if problems else "all text keys are present")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
