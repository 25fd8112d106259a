"""doc_blocks.py on small documents: generated blocks found, compared and
replaced; excerpts matched in order, with gaps, and refreshed where only
their figures differ."""

import io
import tempfile
import unittest
from contextlib import redirect_stderr, redirect_stdout
from pathlib import Path
from unittest import mock

import doc_blocks

DOC = """Intro 32 bytes.

<!-- BEGIN GENERATED: sizes -->
| image | bytes |
| A | 100 |
<!-- END GENERATED: sizes -->

<!-- BEGIN CHECKED: boot -->
```
dispatch: A at 0xFFFC0000, 100 bytes
...
RESULT: PASS (3 checks)
```
<!-- END CHECKED: boot -->
"""

OUTPUT = """harness: start
dispatch: A at 0xFFFC0000, 100 bytes
PASS one
PASS two
RESULT: PASS (3 checks)
"""


def block(name, text):
    return f"<!-- BEGIN GENERATED: {name} -->\n{text}<!-- END GENERATED: {name} -->\n"


class Fixture(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.doc = Path(self.dir.name) / "doc.md"
        self.doc.write_text(DOC)

    def tearDown(self):
        self.dir.cleanup()

    def run_tool(self, argv, stdin):
        out, err = io.StringIO(), io.StringIO()
        with mock.patch("sys.stdin", io.StringIO(stdin)), redirect_stdout(out), redirect_stderr(err):
            status = doc_blocks.main(argv)
        return status, out.getvalue() + err.getvalue()


class Generated(Fixture):
    def test_equal_blocks_pass_and_leave_the_file(self):
        status, _ = self.run_tool(["check", str(self.doc)], block("sizes", "| image | bytes |\n| A | 100 |\n"))
        self.assertEqual(status, 0)
        self.assertEqual(self.doc.read_text(), DOC)

    def test_a_changed_figure_fails_the_check_and_write_puts_it_in(self):
        new = block("sizes", "| image | bytes |\n| A | 96 |\n")
        status, text = self.run_tool(["check", str(self.doc)], new)
        self.assertEqual(status, 1)
        self.assertIn("-| A | 100 |", text)
        self.assertIn("+| A | 96 |", text)
        self.assertEqual(self.doc.read_text(), DOC)
        status, _ = self.run_tool(["write", str(self.doc)], new)
        self.assertEqual(status, 0)
        self.assertEqual(self.doc.read_text(), DOC.replace("| A | 100 |", "| A | 96 |"))
        # Only the block changed: the prose figure and the excerpt stand.
        self.assertIn("Intro 32 bytes.", self.doc.read_text())
        self.assertIn("0xFFFC0000, 100 bytes", self.doc.read_text())

    def test_a_block_no_file_holds_is_an_input_error(self):
        status, text = self.run_tool(["write", str(self.doc)], block("stack", "x\n"))
        self.assertEqual(status, 2)
        self.assertIn("no file holds the generated block 'stack'", text)
        self.assertEqual(self.doc.read_text(), DOC)

    def test_input_without_blocks_and_a_missing_file_are_input_errors(self):
        self.assertEqual(self.run_tool(["check", str(self.doc)], "nothing here")[0], 2)
        self.assertEqual(self.run_tool(["check", str(self.doc) + ".none"], block("sizes", "x\n"))[0], 2)


class Excerpt(Fixture):
    def test_lines_in_order_with_a_gap_match(self):
        status, _ = self.run_tool(["excerpt-check", str(self.doc), "boot"], OUTPUT)
        self.assertEqual(status, 0)

    def test_cases(self):
        # (name, output, exit status of the check, what the message says)
        cases = [
            ("lines must be consecutive without a gap",
             OUTPUT.replace("dispatch: A at 0xFFFC0000, 100 bytes\n", ""), 1, "not found"),
            ("order matters", "RESULT: PASS (3 checks)\ndispatch: A at 0xFFFC0000, 100 bytes\n", 1, "not found"),
            ("a changed figure", OUTPUT.replace("100 bytes", "96 bytes"), 1, "figures differ"),
        ]
        for name, output, status, message in cases:
            with self.subTest(name):
                got, text = self.run_tool(["excerpt-check", str(self.doc), "boot"], output)
                self.assertEqual(got, status)
                self.assertIn(message, text)

    def test_write_refreshes_figures_only(self):
        moved = OUTPUT.replace("0xFFFC0000, 100 bytes", "0xFFFC006C, 2016 bytes").replace("(3 checks)", "(4 checks)")
        status, _ = self.run_tool(["excerpt-write", str(self.doc), "boot"], moved)
        self.assertEqual(status, 0)
        text = self.doc.read_text()
        self.assertIn("dispatch: A at 0xFFFC006C, 2016 bytes\n...\nRESULT: PASS (4 checks)\n", text)
        self.assertEqual(self.run_tool(["excerpt-check", str(self.doc), "boot"], moved)[0], 0)

    def test_write_leaves_a_line_that_is_gone_for_a_person(self):
        status, text = self.run_tool(["excerpt-write", str(self.doc), "boot"], "RESULT: PASS (3 checks)\n")
        self.assertEqual(status, 1)
        self.assertIn("choose other lines by hand", text)
        self.assertEqual(self.doc.read_text(), DOC)

    def test_unknown_excerpt_is_an_input_error(self):
        self.assertEqual(self.run_tool(["excerpt-check", str(self.doc), "other"], OUTPUT)[0], 2)


if __name__ == "__main__":
    unittest.main()
