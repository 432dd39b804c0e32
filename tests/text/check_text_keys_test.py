#!/usr/bin/env python3
"""Runs check_text_keys.py on small trees made to be right or wrong in one way each."""

import json
import pathlib
import subprocess
import sys
import tempfile
import unittest

CHECKER = pathlib.Path(__file__).with_name("check_text_keys.py")

GOOD_SOURCE = r'''
#include "text/l.h"
// L::t("in.comment") is not a use
constexpr std::string_view kKeys[] = {L::key("a.listed")};
std::string f(int n) {
    return L::t("a.plain") + L::t("a.format", n) + L::plural("a.files", n) + (L::has("a.maybe") ? "/* x */" : "");
}
'''
GOOD_EN = {"a.listed": "Listed", "a.plain": "Plain", "a.format": "{0} left", "a.maybe": "Maybe",
           "a.files.one": "{0} file", "a.files.other": "{0} files"}
GOOD_RU = {"a.listed": "Список", "a.plain": "Просто", "a.format": "осталось {0}", "a.maybe": "Может",
           "a.files.one": "{0} файл", "a.files.few": "{0} файла", "a.files.many": "{0} файлов"}


def make_tree(root, sources, en, ru):
    for path, text in sources.items():
        (root / path).parent.mkdir(parents=True, exist_ok=True)
        (root / path).write_text(text, encoding="utf-8")
    for language, files in (("en", en), ("ru", ru)):
        folder = root / "resources" / "text" / language
        folder.mkdir(parents=True, exist_ok=True)
        for name, content in files.items():
            (folder / name).write_text(content if isinstance(content, str) else json.dumps(content, ensure_ascii=False),
                                       encoding="utf-8")


def run(sources, en, ru):
    with tempfile.TemporaryDirectory() as folder:
        make_tree(pathlib.Path(folder), sources, en, ru)
        done = subprocess.run([sys.executable, str(CHECKER), folder], capture_output=True, text=True, timeout=60)
        return done.returncode, done.stdout


class KeyCheck(unittest.TestCase):
    def assertFinds(self, result, *fragments):
        code, output = result
        self.assertEqual(code, 1, output)
        for fragment in fragments:
            self.assertIn(fragment, output)

    def test_a_sound_tree_passes(self):
        code, output = run({"src/a/a.cpp": GOOD_SOURCE}, {"a.json": GOOD_EN}, {"a.json": GOOD_RU})
        self.assertEqual(code, 0, output)
        self.assertIn("5 key uses", output)

    def test_no_key_uses_fails(self):
        self.assertFinds(run({"src/a/a.cpp": "int main() { return 0; }\n"}, {"a.json": GOOD_EN},
                             {"a.json": GOOD_RU}), "found no use")

    def test_missing_tables_fail(self):
        self.assertFinds(run({"src/a/a.cpp": GOOD_SOURCE}, {"a.json": GOOD_EN}, {}),
                         "resources/text/ru: no text tables", 'key "a.plain" is missing in ru')

    def test_keys_missing_from_a_language(self):
        en = dict(GOOD_EN)
        del en["a.listed"]
        ru = dict(GOOD_RU)
        del ru["a.plain"]
        self.assertFinds(run({"tools/t/t.h": GOOD_SOURCE}, {"a.json": en}, {"a.json": ru}),
                         'tools/t/t.h:4: key "a.listed" is missing in en',
                         'tools/t/t.h:6: key "a.plain" is missing in ru')

    def test_plural_forms_of_each_language(self):
        en = dict(GOOD_EN)
        del en["a.files.other"]
        ru = dict(GOOD_RU)
        del ru["a.files.few"]
        self.assertFinds(run({"src/a/a.cpp": GOOD_SOURCE}, {"a.json": en}, {"a.json": ru}),
                         'plural key "a.files" has no "a.files.other" in en',
                         'plural key "a.files" has no "a.files.few" in ru')

    def test_parity_between_languages(self):
        en = dict(GOOD_EN, **{"b.onlyEnglish": "x", "b.count.one": "{0} thing", "b.count.other": "{0} things"})
        ru = dict(GOOD_RU, **{"b.onlyRussian": "y"})
        self.assertFinds(run({"src/a/a.cpp": GOOD_SOURCE}, {"a.json": en}, {"a.json": ru}),
                         'key "b.onlyEnglish" has no ru counterpart', 'key "b.onlyRussian" has no en counterpart',
                         'key "b.count.one" has no ru counterpart')

    def test_fields_must_match_between_languages(self):
        ru = dict(GOOD_RU, **{"a.format": "осталось"})
        self.assertFinds(run({"src/a/a.cpp": GOOD_SOURCE}, {"a.json": GOOD_EN}, {"a.json": ru}),
                         'key "a.format" has fields {}')

    def test_a_key_in_two_files_or_twice_in_one(self):
        en = dict(GOOD_EN)
        en_more = {"a.plain": "Again"}
        ru_text = json.dumps(GOOD_RU, ensure_ascii=False)[:-1] + ', "a.plain": "Снова"}'
        self.assertFinds(run({"src/a/a.cpp": GOOD_SOURCE}, {"a.json": en, "b.json": en_more}, {"a.json": ru_text}),
                         'resources/text/en/b.json: key "a.plain" is also in resources/text/en/a.json',
                         'resources/text/ru/a.json: key "a.plain" appears twice in the file')

    def test_files_that_are_not_flat_objects_of_texts(self):
        self.assertFinds(run({"src/a/a.cpp": GOOD_SOURCE},
                             {"a.json": GOOD_EN, "list.json": ["a"], "nested.json": {"n": {"x": "y"}}},
                             {"a.json": GOOD_RU, "broken.json": '{"a": '}),
                         "resources/text/en/list.json: not a JSON object",
                         'resources/text/en/nested.json: key "n" is not a text',
                         "resources/text/ru/broken.json: not valid JSON")

    def test_comments_are_skipped_but_not_inside_strings(self):
        source = GOOD_SOURCE + (
            '/* L::t("gone.block") */\n'
            'auto s = "/*"; auto q = L::t ( "a.afterString" ); // */\n'
            'auto r = R"x(" /*)x"; auto p = L::t("a.afterRaw"); // */\n')
        code, output = run({"src/a/a.cpp": source}, {"a.json": GOOD_EN}, {"a.json": GOOD_RU})
        self.assertFinds((code, output), 'key "a.afterString" is missing in en', 'key "a.afterRaw" is missing in en')
        self.assertNotIn("gone.block", output)
        self.assertNotIn("in.comment", output)

if __name__ == "__main__":
    unittest.main()
