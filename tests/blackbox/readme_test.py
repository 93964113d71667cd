"""The README against the project: every command it tells a user to run names a script, a CMake
option, a target and a package file that exist, and every message in its
"Wenn etwas schiefgeht" table is one the program shows (the words a user searches for); and the
rules of the program's German over every text it shows."""

import glob
import os
import re
import unittest

ROOT = os.environ["SOURCE_DIR"]


def read(path):
    with open(os.path.join(ROOT, path), encoding="utf-8") as text:
        return text.read()


README = read("README.md")
CMAKE = "\n".join(read(os.path.relpath(path, ROOT)) for path in
                  glob.glob(os.path.join(ROOT, "**", "CMakeLists.txt"), recursive=True) +
                  glob.glob(os.path.join(ROOT, "cmake", "*.cmake")))
# The programs a user is told to run besides the project's own.
SYSTEM = {"sudo", "apt", "cmake", "cpack", "cd"}


def commands():
    """The lines of the README's code blocks (indented by four spaces), outside tables."""
    found = []
    for block in re.findall(r"(?:\n\n)((?:    .*\n)+)", README):
        for line in block.splitlines():
            line = line.strip()
            if line and not line.startswith("#"):
                found.append(line.split(" #")[0].strip())
    return found


def src_text():
    """The program's sources, with string literals that continue on the next line joined."""
    texts = []
    for path in glob.glob(os.path.join(ROOT, "src", "**", "*.*"), recursive=True):
        with open(path, encoding="utf-8") as source:
            texts.append(source.read())
    return re.sub(r'"\s*\n\s*"', "", "\n".join(texts)).replace('\\"', '"')


class Readme(unittest.TestCase):
    def test_every_command_names_what_exists(self):
        version = re.search(r"project\(talvik VERSION ([0-9.]+)", CMAKE).group(1)
        lines = commands()
        self.assertGreater(len(lines), 5, "no commands found: the parser is broken")
        for line in lines:
            for part in re.split(r"\s*(?:&&|;|\|\|)\s*", line.strip("()")):
                words = part.split()
                if not words:
                    continue
                program = words[0]
                with self.subTest(command=part):
                    if program.startswith("scripts/") or program.startswith("build/"):
                        if program.startswith("scripts/"):
                            self.assertTrue(os.path.isfile(os.path.join(ROOT, program)), program)
                        else:
                            self.assertTrue("talvik_program(%s " % os.path.basename(program) in
                                        CMAKE, "no program " + program)
                    else:
                        self.assertIn(program, SYSTEM, "an unknown program")
                    for option in re.findall(r"-D([A-Z_]+)=", part):
                        self.assertTrue(re.search(r"(option|set)\(%s\b" % option, CMAKE), option)
                    for target in re.findall(r"--target (\S+)", part):
                        self.assertTrue(re.search(r"(talvik_program|add_executable)\(%s\b" % target,
                                                  CMAKE), "no target " + target)
                    for package in re.findall(r"talvik_([0-9.]+)_amd64\.deb", part):
                        self.assertEqual(package, version, "the package's version")
                    for script in re.findall(r"\bscripts/[\w.-]+", part):
                        self.assertTrue(os.path.isfile(os.path.join(ROOT, script)), script)

    def test_every_message_in_the_trouble_table_is_the_programs(self):
        table = README[README.index("## Wenn etwas schiefgeht"):]
        table = table[:table.index("\n## ")]
        messages = [re.findall(r"`([^`]+)`", row.split(" | ")[0])
                    for row in table.splitlines() if row.startswith("| `")]
        messages = [text for row in messages for text in row]
        self.assertGreaterEqual(len(messages), 15, "the table lost its messages")
        source = src_text()
        for message in messages:
            with self.subTest(message=message):
                # What the program fills in: the device's name, a number, a time, a length of
                # time (the countdown's, in words), the rest of a longer text.
                pieces = re.split(r"Talvik Input|\bN\b|HH:mm|60 Minuten|…", message)
                for piece in pieces:
                    piece = piece.strip(" „“\"")
                    if len(piece) >= 4:
                        self.assertTrue(piece in source, "not in src/: " + piece)


def shown_texts():
    """Every string literal of src/ that the user may read: those with a word and a space, save
    style sheets, the desktop entry's template, format keys and what a program's own errors say
    inside it (a logic error, a failure caught on the spot, a check of the build). Literals that continue on the next
    line are joined."""
    texts = []
    for path in glob.glob(os.path.join(ROOT, "src", "**", "*.*"), recursive=True):
        with open(path, encoding="utf-8") as source:
            code = re.sub(r"//[^\n]*", "", source.read())
        code = re.sub(r'"\s*\n\s*"', "", code)
        for literal in re.finditer(r'"((?:[^"\\\n]|\\.)*)"', code):
            text = literal.group(1)
            statement = code[max(code.rfind(";", 0, literal.start()),
                                 code.rfind("{", 0, literal.start())):literal.start()]
            if (" " not in text.strip() or not re.search(r"[A-Za-zÄÖÜäöüß]{2}", text) or
                    re.search(r"font-size|color:|QProgressBar|\[Desktop Entry\]|node\.", text) or
                    re.search(r"(logic_error|runtime_error|static_assert)\(", statement)):
                continue
            texts.append((os.path.relpath(path, ROOT), text))
    return texts


# Words of English that have no place in what a German user reads.
ENGLISH = ["the", "and", "of", "not", "error", "failed", "failure", "file", "details", "exit",
           "please", "cannot", "timeout", "connection", "found", "written", "memory", "device"]


class Texts(unittest.TestCase):
    def test_every_shown_text_keeps_the_rules_of_its_german(self):
        texts = shown_texts()
        self.assertGreater(len(texts), 100, "the texts were not found: the reader is broken")
        rules = [
            ("a straight quote, where „…“ belongs", lambda t: '\\"' in t),
            ("lower case after a colon, where a sentence follows", lambda t: re.search(
                r":\s+[a-zäöü]", t)),
            ("an English word", lambda t: re.search(r"\b(%s)\b" % "|".join(ENGLISH), t, re.I)),
        ]
        for path, text in texts:
            for rule, broken in rules:
                with self.subTest(text=text, rule=rule):
                    self.assertFalse(broken(text), "%s: %s" % (path, text))


if __name__ == "__main__":
    unittest.main(verbosity=2)
