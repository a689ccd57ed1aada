"""The packaging's copyright file, checked by Debian's own parser of the
machine-readable copyright format 1.0 (python3-debian)."""
from debian import copyright as dep5

LICENCE_TEXT = "/usr/share/common-licenses/GPL-3"


def check_copyright(test, path):
    """The file at `path` is GPL-3.0-or-later for everything, from the kestrelpix developers."""
    with open(path) as f:
        parsed = dep5.Copyright(f, strict=True)
    test.assertEqual(parsed.header.upstream_name, "kestrelpix")
    test.assertRegex(parsed.header.upstream_contact[0], r"^kestrelpix developers <[^<>@\s]+@[^<>@\s]+>$")
    files = parsed.find_files_paragraph("usr/bin/kestrelpix")
    test.assertEqual(files.license.synopsis, "GPL-3.0-or-later")
    test.assertIn("2026 the kestrelpix developers", files.copyright)
    stanzas = [p for p in parsed.all_license_paragraphs() if p.license.synopsis == "GPL-3.0-or-later"]
    test.assertEqual(len(stanzas), 1)
    text = stanzas[0].license.text
    test.assertIn("either version 3 of the License, or", text)
    test.assertIn(LICENCE_TEXT, text)
