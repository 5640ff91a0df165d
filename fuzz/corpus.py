#!/usr/bin/env python3
"""Seeds for the fuzzers from the tests' own fixtures: every string literal of the test
programs that feed a parser, written as one file each (with a few leading bytes that the
target reads as its choices), beside the hand-made seeds under fuzz/seeds/<target>."""
import hashlib
import os
import re
import sys

# Which test programs hold pages, pair files, job files... for each target, and the bytes a
# seed starts with (the target's choices, see fuzz/properties/properties.h).
SOURCES = {
    'html': (['tests/core/text/tst_html.cpp', 'tests/core/rewrite/tst_rewriter.cpp'],
             b'\x13\x40\x03\x09\x90\x02\x01'),
    'charset': (['tests/core/text/tst_charset.cpp', 'tests/core/text/tst_gb18030.cpp',
                 'tests/core/text/tst_toutf8.cpp', 'tests/core/text/tst_utf8.cpp'], b'\x00'),
    'engine': (['tests/core/text/tst_engine.cpp', 'tests/core/text/tst_search.cpp'],
               b'\x12\x21\x40\x01\x10\x80\x09\x32\x20\x02'),
    'pattern': (['tests/core/text/tst_pattern.cpp'], b'\x00'),
    'pairfile': (['tests/core/pairs/tst_pairfile.cpp'], b'\x00'),
    'jobfile': (['tests/gui/tst_jobfile.cpp'], b''),
    'journal': (['tests/core/journal/tst_journal.cpp', 'tests/core/journal/tst_undo.cpp'],
                b'\x00\x00'),
}

# A C++ string literal (no raw strings), with its prefix; adjacent ones are joined.
LITERAL = re.compile(r'(?:u8)?"((?:[^"\\\n]|\\.)*)"')
RUN = re.compile(r'(?:(?:u8)?"(?:[^"\\\n]|\\.)*"\s*)+')


def unescape(body):
    """The bytes a C++ narrow literal stands for (as UTF-8)."""
    out = bytearray()
    i = 0
    while i < len(body):
        c = body[i]
        if c != '\\':
            out += c.encode('utf-8')
            i += 1
            continue
        nxt = body[i + 1]
        if nxt == 'x':
            m = re.match(r'[0-9a-fA-F]+', body[i + 2:])
            out.append(int(m.group(0), 16) & 0xFF)
            i += 2 + len(m.group(0))
        elif nxt in '01234567':
            m = re.match(r'[0-7]{1,3}', body[i + 1:])
            out.append(int(m.group(0), 8) & 0xFF)
            i += 1 + len(m.group(0))
        else:
            simple = {'n': 10, 't': 9, 'r': 13, '0': 0, '\\': 92, '"': 34, "'": 39, 'a': 7,
                      'b': 8, 'f': 12, 'v': 11, '?': 63}
            out.append(simple.get(nxt, ord(nxt) & 0xFF))
            i += 2
    return bytes(out)


def main():
    root, target, folder = sys.argv[1], sys.argv[2], sys.argv[3]
    files, head = SOURCES[target]
    os.makedirs(folder, exist_ok=True)
    count = 0
    for name in files:
        path = os.path.join(root, name)
        if not os.path.exists(path):
            continue
        with open(path, encoding='utf-8') as source:
            text = source.read()
        for run in RUN.finditer(text):
            data = b''.join(unescape(m.group(1)) for m in LITERAL.finditer(run.group(0)))
            if len(data) < 2:
                continue
            seed = head + data
            with open(os.path.join(folder, hashlib.sha1(seed).hexdigest()), 'wb') as out:
                out.write(seed)
            count += 1
    print(count)


if __name__ == '__main__':
    main()
